// The server's command line:
//   [--sync full|ordered|off] [--max-body BYTES] [--max-bodies BYTES]
//   [--frame-timeout SECONDS] [--idle-timeout SECONDS] IMAGE
// each option also as --option=VALUE.
#pragma once

#include <cstdint>

#include "volume.h"

struct server_options {
    sync_mode sync = SYNC_FULL;
    // far above what any tool or the mount sends: a longer request body is
    // refused on its head, before any of it is read
    uint32_t max_body = 64u * 1024 * 1024;
    // what all connections' bodies may hold together, beyond the 64 KiB each
    // takes on its head; 0: bodies_bound's default
    uint64_t max_bodies = 0;
    int frame_timeout = 10;  // seconds a begun message may take to arrive whole
    int idle_timeout = 30;   // seconds a connection may wait between requests
    const char *image = nullptr;
};

// The bound of all bodies together: max_bodies, or by default 256 MiB and
// never below max_body, so that the longest body taken always fits alone.
uint64_t bodies_bound(const server_options &o);

// The mode's name as --sync takes it ("full", "ordered", "off").
const char *sync_mode_name(sync_mode mode);

// Answers -h, --help and --version as the first argument and exits
// (help.h), naming the program as it was called (server in the build
// folder, dvol_server installed); returns otherwise.
void answer_help(int argc, char **argv);

// Reads the command line into *o: 0, or the exit status after a message
// on standard error (the image missing keeps the server's old message).
int read_options(int argc, char **argv, server_options *o);
