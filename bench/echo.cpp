/*
 * Echoes frames over a Unix socket: echo_start binds and starts an acceptor thread, which gives
 * each connection a thread of its own. Connection threads share no data, so nothing is locked. The
 * acceptor joins them before it returns, so echo_stop waits for all by joining it alone.
 */
#include "echo.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t HEADER = 5;  // type (1) and length (4)

// End of stream, even mid-frame, gives false as an error does; n of 0 succeeds without a read, so
// an empty body passes.
bool read_all(int fd, char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

// One connection: every frame back as it came, header and body in one
// write, until the client closes.
void *echo_connection(void *arg) {
    const int fd = int(reinterpret_cast<intptr_t>(arg));
    std::vector<char> frame(HEADER);
    while (read_all(fd, frame.data(), HEADER)) {
        uint32_t length;
        // Offset 1 may be unaligned, hence the copy, in host byte order. A length of 3 makes an
        // 8-byte frame: resize keeps the 5 header bytes and the body follows.
        memcpy(&length, frame.data() + 1, sizeof length);
        frame.resize(HEADER + length);
        if (!read_all(fd, frame.data() + HEADER, length)) break;
        if (!write_all(fd, frame.data(), frame.size())) break;
    }
    close(fd);
    return nullptr;
}

void *accept_loop(void *arg) {
    const int listener = *static_cast<const int *>(arg);
    std::vector<pthread_t> threads;
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            break;  // the listener was shut down
        }
        pthread_t t;
        // The descriptor travels as the pointer's value, since this fd may be gone when the thread
        // runs.
        if (pthread_create(&t, nullptr, echo_connection,
                           reinterpret_cast<void *>(intptr_t{fd})) != 0) {
            close(fd);
            continue;
        }
        threads.push_back(t);
    }
    for (const pthread_t t : threads) pthread_join(t, nullptr);
    return nullptr;
}

}  // namespace

bool echo_start(echo_peer *e, const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    // The zeroed addr ends the path; the length check left room for that byte.
    memcpy(addr.sun_path, path.c_str(), path.size());
    e->listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (e->listener < 0) return false;
    // bind fails if the path exists, so an earlier socket file goes first.
    unlink(path.c_str());
    if (bind(e->listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(e->listener, 20) != 0 ||
        pthread_create(&e->acceptor, nullptr, accept_loop, &e->listener) != 0) {
        close(e->listener);
        e->listener = -1;
        return false;
    }
    e->started = true;
    return true;
}

void echo_stop(echo_peer *e) {
    if (!e->started) return;
    // a shut listener makes the blocked accept fail at once
    shutdown(e->listener, SHUT_RDWR);
    pthread_join(e->acceptor, nullptr);
    // Closed after the join, as the acceptor uses this descriptor number until then.
    close(e->listener);
    e->listener = -1;
    e->started = false;
}
