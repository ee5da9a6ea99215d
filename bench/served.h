// The real server on a fresh image of its own, for the benchmarks that talk
// to it over its socket: its folder in the scratch folder (with tmp/), the
// server process, and the request-reply exchange that its clients repeat.
#pragma once

#include <cstdint>
#include <string>

#include "child.h"
#include "com_defs.h"

struct served_volume {
    std::string dir;   // the server's working folder
    std::string sock;  // dir/tmp/dvolsock
    Child server;
    std::string made;  // how the image stood when the server started
};

// Makes the folder name in the scratch folder, an image of num_block
// blocks of block_size bytes in it as dvol_create makes it, and starts the
// server on it as how says: true, or false with *why said (whatever
// started is left for unserve_volume).
bool serve_volume(served_volume *s, const std::string &name, int block_size, uint32_t num_block,
                  std::string *why, const server_launch &how = {});
// Stops the server (our own child, by its pid) and drops its folder: false
// when it did not stop with status 1.
bool unserve_volume(served_volume *s);

// Sends request (its body released either way) and receives the reply,
// whose body is then the caller's: false when either way fails.
bool exchange(channel_t c, message_t *request, message_t *reply);
// A request that must be answered type want; the reply is dropped.
bool exchange_expect(channel_t c, message_t *request, char want);
