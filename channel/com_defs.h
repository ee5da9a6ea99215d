// The message record and the socket handles shared by server and tools.
#pragma once

#include <cstdint>

struct message_t {
    char type;        // request or reply type
    uint32_t length;  // body bytes
    char *buffer;     // the body, or null; a received body has length + 1 bytes
};

typedef int channel_t;        // a connected stream socket
typedef int serverChannel_t;  // the listening socket

// The socket file, relative to the working directory of server and tools.
#define SOCKDIR "./tmp/"
#define SOCKNAME "dvolsock"
constexpr unsigned SOCKPATH_SIZE = 15;  // "./tmp/dvolsock" and its zero byte

constexpr unsigned UNIX_PATH_MAX = 108;
constexpr int LISTEN_BACKLOG = 20;

// Channel results besides a count or a handle.
constexpr int CH_FAIL = -1;
constexpr int CH_CLOSED = -2;      // the peer closed the connection
constexpr int CH_PATH_LONG = -11;  // socket path over UNIX_PATH_MAX
