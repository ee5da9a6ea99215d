#include "sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

Pair::Pair() {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0)
        ADD_FAILURE() << "socketpair: " << strerror(errno);
}

Pair::~Pair() {
    close_end(0);
    close_end(1);
}

void Pair::close_end(int i) {
    if (fd[i] >= 0) close(fd[i]);
    fd[i] = -1;
}

void write_raw(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        ASSERT_GT(w, 0) << strerror(errno);
        done += size_t(w);
    }
}

std::string read_to_end(int fd) {
    std::string got;
    char chunk[4096];
    for (;;) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(chunk, size_t(r));
    }
    return got;
}

std::string read_waiting(int fd) {
    std::string got;
    char chunk[65536];
    for (;;) {
        ssize_t r = read(fd, chunk, sizeof chunk);
        if (r <= 0) break;
        got.append(chunk, size_t(r));
    }
    return got;
}

std::string wire(char type, const std::string &body) {
    uint32_t length = uint32_t(body.size());
    std::string w(1, type);
    w.append(reinterpret_cast<const char *>(&length), 4);
    return w + body;
}

std::vector<unsigned> doubling(unsigned n) {
    std::vector<unsigned> v;
    for (unsigned i = 0; i < n; i++) v.push_back(1u << i);
    return v;
}

char *new_block(const std::string &bytes) {
    char *b = static_cast<char *>(malloc(bytes.size() + 1));
    memcpy(b, bytes.data(), bytes.size());
    b[bytes.size()] = 'X';  // not a zero: the channel must not rely on one
    return b;
}
