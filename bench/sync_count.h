// The server's syncs, counted: a server started with the preload library
// of bench/ (sync_count_preload.cpp) counts its fdatasync calls and the
// time they took in a file that the benchmark reads between rounds.
#pragma once

#include <cstdint>
#include <string>

#include "child.h"

// The launch of a server in sync mode ("full", "ordered" or "off") whose
// syncs are counted in count_file.
server_launch counted_launch(const std::string &mode, const std::string &count_file);

struct syncs_made {
    uint64_t calls = 0;
    double seconds = 0;  // spent inside them
};

// What count_file holds so far: none before the first sync (the library
// makes the file then), and none when count_file is "".
syncs_made syncs_counted(const std::string &count_file);

// What was made between two readings.
syncs_made syncs_since(const syncs_made &before, const syncs_made &after);
