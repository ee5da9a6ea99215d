// The mount's way to the server: connections opened on demand, one request
// at a time each, kept open only briefly between requests.
//
// A server that has been told to stop waits for every connection to close,
// so no connection outlives LINK_IDLE_MS of idleness or LINK_AGE_MS of age
// (an old one is closed when its request is answered, not reused). A
// server that is gone costs one failed connect: no retries, no pauses. A
// peer that runs as neither tmp/'s owner nor root counts as gone.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "com_defs.h"

constexpr long LINK_IDLE_MS = 500;
constexpr long LINK_AGE_MS = 1000;

struct link_conn {
    int fd;
    long opened_ms;  // on the monotonic clock
    long used_ms;
};

// Lock rule: `m` guards `idle` and `stopping`; a connection taken out of
// `idle` belongs to one request alone until it is given back.
struct mount_link {
    char path[UNIX_PATH_MAX + 1];  // the socket file, absolute
    std::mutex m;
    std::condition_variable wake;
    std::vector<link_conn> idle;
    bool stopping = false;
    std::thread closer;  // closes the connections left idle too long
};

// Takes the socket path (at most UNIX_PATH_MAX bytes): false when it is
// longer. Starts nothing.
bool link_init(mount_link *l, const char *path);
// Starts the closer; a process that goes to the background calls it
// there, since threads do not survive the fork.
void link_start(mount_link *l);
// Stops the closer and closes every idle connection.
void link_stop(mount_link *l);

// One connect to the server at path, its peer checked: the connection, or
// -1 when none answers (or a peer that is not the server's does). A server
// that is not there must cost a file-system call nothing but this.
int link_connect(const char *path);

// Sends the request in msg and leaves the reply there: 0, or -EIO when no
// server answered (the request body is then released too). A request that
// could not be sent whole on a kept connection is sent once more on a new
// one: the server carries out only whole messages.
int link_exchange(mount_link *l, message_t *msg);
// link_exchange of a request whose body lies in parts, sent gathered
// from where they are (sendMessageParts); the parts stay the caller's. The
// reply is left in reply (its buffer the caller's to free).
int link_exchange_parts(mount_link *l, char type, const iovec *parts, int count,
                        message_t *reply);
