// The yardstick of the server's throughput: a raw echo over an AF_UNIX
// socket, a thread per connection, that sends every frame (type, length,
// body) straight back as it came. It parses nothing and touches no volume,
// so it costs what the socket and the framing cost.
#pragma once

#include <pthread.h>

#include <string>

struct echo_peer {
    int listener = -1;
    pthread_t acceptor{};
    bool started = false;
};

// Listens at path and accepts in a thread of its own: true, or false with
// nothing left open.
bool echo_start(echo_peer *e, const std::string &path);
// Stops accepting and waits for every connection's thread: each ends when
// its client closes.
void echo_stop(echo_peer *e);
