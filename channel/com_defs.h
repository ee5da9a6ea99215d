// The message record and the socket handles shared by server and tools.
#pragma once

#include <cstdint>
#include <string>

struct message_t {
    char type;        // request or reply type
    uint32_t length;  // body bytes
    char *buffer;     // the body, or null; a received body has length + 1 bytes
};

typedef int channel_t;        // a connected stream socket
typedef int serverChannel_t;  // the listening socket

// The socket file, relative to the working directory of the server, the
// tools and the mount: the one place that names it. The tools and the mount
// may look for it under another folder (DVOL_DIR, socket_path.h).
constexpr char SOCKET_PATH[] = "./tmp/dvolsock";
constexpr unsigned SOCKPATH_SIZE = sizeof SOCKET_PATH;  // with its zero byte
static_assert(SOCKET_PATH[0] == '.' && SOCKET_PATH[1] == '/');  // socket_path relies on it

constexpr unsigned UNIX_PATH_MAX = 108;
constexpr int LISTEN_BACKLOG = 20;

// Channel results besides a count or a handle.
constexpr int CH_FAIL = -1;
constexpr int CH_CLOSED = -2;      // the peer closed the connection
// and those of a bounded receive or send (tavcom.h, channel_bounds)
constexpr int CH_TOO_LONG = -3;  // a body over the receiver's limit, left unread
constexpr int CH_STALLED = -4;   // a begun message, or a send, made no progress in time
constexpr int CH_IDLE = -5;      // no message began in time
constexpr int CH_STOPPED = -6;   // the stop was asked while no byte was waiting
constexpr int CH_SLOW = -7;      // a message kept arriving, but not whole in time
constexpr int CH_CROWDED = -8;   // a body found no room among all the bodies being held
constexpr int CH_PATH_LONG = -11;  // socket path over UNIX_PATH_MAX
constexpr int CH_DENIED = -12;     // the socket refuses this user (EACCES): no retry helps
