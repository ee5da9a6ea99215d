/*
 * Runs a real server over a scratch image and speaks to it through raw Unix sockets. The
 * constructor prepares the folder and image, start launches a server there, and the connect calls
 * record each descriptor in peers, which the destructor closes before stopping the servers.
 * Requests then go out as frames on a chosen descriptor, and replies are read back from the same
 * one.
 */
#include "peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "image.h"

bool readable_soon(int fd) {
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    // Only a full 200 ms without an event gives 0; a hang-up counts as readable, and so does a
    // failed poll (-1).
    return poll(&p, 1, 200) != 0;
}

Served::Served(int block_size, uint32_t num_block) : image(dir.file("v.img")) {
    // Mode 0755 matters: the server refuses a folder that its group or everyone may write to
    // without a sticky bit.
    EXPECT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    make_image(image, block_size, num_block);
}

Served::~Served() {
    for (int fd : peers) close(fd);
    for (Child &c : servers) {
        signal_child(c, SIGINT);
        wait_child(c);
    }
}

bool Served::start(const std::string &tag, const std::vector<std::string> &options) {
    // The entry stays even when the start fails, so the destructor signals and waits for that
    // child too.
    servers.emplace_back();
    return start_server(&servers.back(), dir.path, "v.img", tag, options);
}

namespace {

sockaddr_un address_of(const std::string &path) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The zeroed address and the one byte held back keep the path terminated.
    memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    return addr;
}

// One byte with room for one descriptor beside it (SCM_RIGHTS), to send
// or to receive; never copied, since the header points into it.
struct descriptor_message {
    char byte = 0;
    struct iovec iov = {.iov_base = &byte, .iov_len = 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr m {};
    descriptor_message() {
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
    descriptor_message(const descriptor_message &) = delete;
    descriptor_message &operator=(const descriptor_message &) = delete;
};

}  // namespace

int Served::connect_from_another_process() {
    if (connect() < 0) return -1;  // the server listens
    // This probe has waited for the listener, so the child below needs one attempt only.
    close_peer(peers.back());
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    const sockaddr_un addr = address_of(sock());
    const pid_t child = fork();
    if (child == 0) {
        // only calls that are safe after a fork of a threaded process
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
            _exit(1);
        descriptor_message out;
        struct cmsghdr *c = CMSG_FIRSTHDR(&out.m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &fd, sizeof fd);
        // The message carries its own reference to the socket, so the connection outlives the
        // child.
        _exit(sendmsg(pair[1], &out.m, 0) == 1 ? 0 : 1);
    }
    // With the parent's copy closed, a child that ends without sending makes recvmsg return 0
    // instead of blocking.
    close(pair[1]);
    int fd = -1;
    if (child > 0) {
        descriptor_message in;
        if (recvmsg(pair[0], &in.m, 0) == 1) {
            const struct cmsghdr *c = CMSG_FIRSTHDR(&in.m);
            if (c != nullptr && c->cmsg_type == SCM_RIGHTS) memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(pair[0]);
    if (fd >= 0) peers.push_back(fd);
    return fd;
}

int Served::connect(bool retry) {
    const sockaddr_un addr = address_of(sock());
    // the file appears at bind, listening starts a moment later
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            peers.push_back(fd);
            return fd;
        }
        // Saved first, since close may overwrite errno.
        const int why = errno;
        close(fd);
        if (!retry || (why != ECONNREFUSED && why != ENOENT)) return -1;
        usleep(2000);
    }
}

void Served::close_peer(int fd) {
    // Forgotten before closing, so the destructor cannot close a reused number.
    peers.erase(std::remove(peers.begin(), peers.end(), fd), peers.end());
    close(fd);
}

std::string Served::ask(int fd, char type, const std::string &body) {
    if (!send_all(fd, frame(type, body))) return "";
    return read_frame(fd);
}

std::string Served::err_after(size_t bytes, size_t i) const {
    std::string text = err(i);
    // There is no time limit, so bytes must be an amount the server will really print.
    while (text.size() < bytes) {
        usleep(2000);
        text = err(i);
    }
    return text;
}
