// A raw peer in place of the server: it listens on tmp/dvolsock of a folder,
// accepts one connection, keeps every request whole (type, length, body as
// they came on the socket) and answers each with the next scripted reply.
// When the script is spent it keeps one more request, if any comes, and
// closes the connection.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

struct FakePeer {
    int listener = -1;
    std::vector<std::string> replies;   // raw bytes, one entry per reply
    std::vector<std::string> requests;  // filled by the peer's thread
    std::thread worker;
    FakePeer(const std::string &folder, std::vector<std::string> script);
    // Call after the tool has ended: waits for the conversation to end and
    // closes the listener.
    void finish();
    ~FakePeer();
    FakePeer(const FakePeer &) = delete;
    FakePeer &operator=(const FakePeer &) = delete;
};
