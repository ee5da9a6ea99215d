/*
 * Builds messages, moves them over stream sockets and opens listening ones. Sender and reader
 * agree on a 5-byte header whose length counts the body alone. Reading reports no error of its
 * own; whole_frame tells a complete result from a cut one.
 */
#include "wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "le32.h"

using namespace std::string_literals;

std::string frame(char type, const std::string &body) {
    return std::string(1, type) + le32(uint32_t(body.size())) + body;
}

std::string read_body(int32_t start, const std::string &path, int32_t data_len) {
    // The s suffix keeps each zero byte; a plain "\0" would append nothing.
    return le32(uint32_t(start)) + "\0"s + path + "\0"s + le32(uint32_t(data_len)) + "\0"s;
}

bool send_all(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

namespace {

// Appends up to want bytes; false when the stream ended or failed first.
bool read_into(int fd, std::string &out, size_t want) {
    char buf[4096];
    while (want > 0) {
        // Capped at want, so bytes of a following message stay in the socket.
        const ssize_t n = read(fd, buf, std::min(want, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.append(buf, size_t(n));
        want -= size_t(n);
    }
    return true;
}

}  // namespace

std::string read_frame(int fd) {
    std::string out;
    if (!read_into(fd, out, 5)) return out;
    read_into(fd, out, le32_at(out, 1));
    return out;
}

bool whole_frame(const std::string &bytes) {
    // The size test comes first, or the subtraction would wrap on short input. A 3-byte body makes
    // 8 bytes: 8 - 5 == 3.
    return bytes.size() >= 5 && bytes.size() - 5 == le32_at(bytes, 1);
}

int listen_at(const std::string &sock, int backlog, std::string *why) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, as the terminating zero needs room.
    if (sock.size() >= sizeof addr.sun_path) {
        *why = "socket path too long: " + sock;
        return -1;
    }
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0) {
        *why = "cannot listen on " + sock + ": " + strerror(errno);
        // Closed only after strerror, since close may change errno.
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}
