/*
 * Wraps socketpair and pipe so that tests can play the channel's peer. Constructors report a
 * failure to GoogleTest and do not throw, so a test carries on with ends still at -1, which the
 * destructors skip.
 */
#include "sockets.h"

#include <gtest/gtest.h>
#include <fcntl.h>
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
    // Marks the end as closed; a second close could hit a descriptor that has since reused the
    // number.
    fd[i] = -1;
}

PagePipe::PagePipe() {
    page = size_t(sysconf(_SC_PAGESIZE));
    if (pipe(fd) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    // The kernel returns the capacity it really set, which may be larger than asked, so only an
    // exact page passes.
    if (fcntl(fd[1], F_SETPIPE_SZ, int(page)) != int(page))
        ADD_FAILURE() << "a pipe of one page: " << strerror(errno);
    set_nonblocking(fd[0]);
    set_nonblocking(fd[1]);
}

PagePipe::~PagePipe() {
    for (int end : fd)
        if (end >= 0) close(end);
}

void set_nonblocking(int fd) {
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
}

std::string fill_until_full(int fd) {
    std::string in;
    const std::string chunk(65536, 'f');
    for (;;) {
        ssize_t w = write(fd, chunk.data(), chunk.size());
        if (w <= 0) break;
        in.append(chunk, 0, size_t(w));
    }
    // A full descriptor is the only accepted reason for the loop to stop.
    EXPECT_EQ(errno, EAGAIN);
    return in;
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
        // End of stream, an empty descriptor and an error all end the loop alike.
        if (r <= 0) break;
        got.append(chunk, size_t(r));
    }
    return got;
}

std::vector<unsigned> doubling(unsigned n) {
    std::vector<unsigned> v;
    // doubling(7) gives 1, 2, 4, 8, 16, 32, 64.
    for (unsigned i = 0; i < n; i++) v.push_back(1u << i);
    return v;
}

char *new_block(const std::string &bytes) {
    char *b = static_cast<char *>(malloc(bytes.size() + 1));
    memcpy(b, bytes.data(), bytes.size());
    b[bytes.size()] = 'X';  // not a zero: the channel must not rely on one
    return b;
}
