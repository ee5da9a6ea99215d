// What a copy has done and refused: the counts of its final line, its
// refusals (one line each on standard error), its progress bar and its exit
// status. Every line a copy prints goes through here, so that none of them
// lands on the bar.
#pragma once

#include <cstdint>
#include <string>

#include "progress.h"

struct tally {
    const char *tool = "";
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t bytes = 0;
    bool refused = false;  // something was refused or failed
    progress bar{};
};

// Prints "<tool>: skipped <what>: <reason>" on standard error, control
// bytes shown as \xNN.
void tally_refuse(tally *t, const std::string &what, const std::string &reason);
// Counts bytes that went across, on the bar too.
void tally_bytes(tally *t, uint64_t bytes);

// "dvol_put: 3 files, 1 directory, 12345 bytes copied"
std::string tally_line(const tally &t);
// Clears the bar and prints the final line on standard output: the exit
// status, 0 when nothing was refused, otherwise 1.
int tally_end(tally *t);
