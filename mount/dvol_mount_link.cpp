// Connections to the server for the mount: taken from the idle ones when
// one is still sound, otherwise opened with one connect.
#include "dvol_mount_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "trust.h"
#include "tavcom.h"

namespace {

long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int link_connect(const char *path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_un addr = socket_address(path, strnlen(path, UNIX_PATH_MAX));
    // a server in the place of ours, put there by a neighbour who can
    // write tmp/, is as good as none
    std::string why;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
        peer_trusted(fd, path, &why))
        return fd;
    close(fd);
    return -1;
}

namespace {

// The server sends nothing unasked: an idle connection with anything to
// read (its end, or an error) has been closed by the server.
bool still_sound(int fd) {
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 0) == 0;
}

// A connection whose request is answered: kept for the next one, unless it
// is old or the mount is stopping.
void give_back(mount_link *l, int fd, long opened_ms) {
    const long now = now_ms();
    if (now - opened_ms < LINK_AGE_MS) {
        std::lock_guard<std::mutex> held(l->m);
        if (!l->stopping) {
            l->idle.push_back({.fd = fd, .opened_ms = opened_ms, .used_ms = now});
            return;
        }
    }
    close(fd);
}

void close_idle(mount_link *l, long older_than_ms) {
    std::vector<int> closing;
    {
        std::lock_guard<std::mutex> held(l->m);
        const long now = now_ms();
        std::erase_if(l->idle, [&](const link_conn &c) {
            const bool old = now - c.used_ms >= older_than_ms || now - c.opened_ms >= LINK_AGE_MS;
            if (old) closing.push_back(c.fd);
            return old;
        });
    }
    for (int fd : closing) close(fd);
}

void closer_loop(mount_link *l) {
    std::unique_lock<std::mutex> held(l->m);
    while (!l->stopping) {
        l->wake.wait_for(held, std::chrono::milliseconds(LINK_IDLE_MS / 4));
        if (l->stopping) break;
        held.unlock();
        close_idle(l, LINK_IDLE_MS);
        held.lock();
    }
}

struct in_use {
    int fd;
    long opened_ms;
    bool kept;  // it came from the idle ones
};

// The newest idle connection that is still sound, or a new one (fd -1
// when the server cannot be reached).
in_use take_connection(mount_link *l) {
    {
        std::lock_guard<std::mutex> held(l->m);
        while (!l->idle.empty()) {
            const link_conn c = l->idle.back();
            l->idle.pop_back();
            if (still_sound(c.fd)) return {.fd = c.fd, .opened_ms = c.opened_ms, .kept = true};
            close(c.fd);
        }
    }
    return {.fd = link_connect(l->path), .opened_ms = now_ms(), .kept = false};
}

}  // namespace

bool link_init(mount_link *l, const char *path) {
    const size_t n = strlen(path);
    if (n > UNIX_PATH_MAX) return false;
    memset(l->path, 0, sizeof l->path);
    memcpy(l->path, path, n);
    return true;
}

void link_start(mount_link *l) {
    // a connection kept from before the fork was opened by the process that
    // forked, and the server takes it for that process's (its peer's pid):
    // the serving process asks on connections of its own, so that what it
    // is shown counts for its own watch
    close_idle(l, 0);
    l->closer = std::thread(closer_loop, l);
}

void link_stop(mount_link *l) {
    {
        std::lock_guard<std::mutex> held(l->m);
        l->stopping = true;
    }
    l->wake.notify_all();
    if (l->closer.joinable()) l->closer.join();
    close_idle(l, 0);
}

namespace {

// Sends a request with send (true when it went out whole) and receives its
// reply into reply: 0, or -EIO when no server answered. A request that
// could not be sent whole on a kept connection is sent once more on a new
// one: the server carries out only whole messages.
template <class Send>
int exchange_with(mount_link *l, Send send, message_t *reply) {
    for (int attempt = 0; attempt < 2; attempt++) {
        const in_use c = take_connection(l);
        if (c.fd < 0) break;
        if (!send(c.fd)) {
            close(c.fd);
            // nothing whole reached the server; a kept connection may just
            // have been closed by it, a new one is worth one more try
            if (c.kept) continue;
            break;
        }
        if (receiveMessage(c.fd, reply) < 0) {
            close(c.fd);
            reply->buffer = nullptr;
            return -EIO;
        }
        give_back(l, c.fd, c.opened_ms);
        return 0;
    }
    return -EIO;
}

}  // namespace

int link_exchange(mount_link *l, message_t *msg) {
    const int e = exchange_with(l, [&](int fd) { return sendMessage(fd, msg) >= 0; }, msg);
    if (e != 0) {
        // the body, still the request's when it was not sent
        free(msg->buffer);
        msg->buffer = nullptr;
    }
    return e;
}

int link_exchange_parts(mount_link *l, char type, const iovec *parts, int count,
                        message_t *reply) {
    *reply = message_t{};
    return exchange_with(
        l, [&](int fd) { return sendMessageParts(fd, type, parts, count) >= 0; }, reply);
}

// The channel asks the program for its pause between attempts: the mount
// takes none, since a file-system call must answer at once, and a failed
// write to a server that has gone fails again at once anyway.
void tavcom_pause(unsigned seconds) { (void)seconds; }
