// The server's command line: [--sync full|ordered|off] IMAGE.
#pragma once

#include "volume.h"

struct server_options {
    sync_mode sync = SYNC_FULL;
    const char *image = nullptr;
};

// Reads the command line into *o: 0, or the exit status after a message
// on standard error (the image missing keeps the server's old message).
int read_options(int argc, char **argv, server_options *o);
