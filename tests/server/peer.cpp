/*
 * Runs server processes on an image in a temporary directory and talks to them over a Unix socket.
 * The constructor makes the image, after which a server must be started before a connection can
 * send frames and read replies. Open connections and started servers are recorded, so the
 * destructor can close the former and then interrupt and reap the latter.
 */
#include "peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "image.h"

bool readable_soon(int fd) {
    // End of stream also counts as readable, so true does not promise data.
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 200) != 0;
}

Served::Served(int block_size, uint32_t num_block) : image(dir.file("v.img")) {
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
    servers.emplace_back();
    return start_server(&servers.back(), dir.path, "v.img", tag, options);
}

int Served::connect(bool retry) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = sock();
    memcpy(addr.sun_path, path.c_str(), std::min(path.size(), sizeof addr.sun_path - 1));
    // the file appears at bind, listening starts a moment later
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
            peers.push_back(fd);
            return fd;
        }
        // Saved first because close may overwrite errno.
        const int why = errno;
        close(fd);
        if (!retry || (why != ECONNREFUSED && why != ENOENT)) return -1;
        usleep(2000);
    }
}

void Served::close_peer(int fd) {
    // Forgotten before closing, or the destructor would close a number that may by then belong to
    // another descriptor.
    peers.erase(std::remove(peers.begin(), peers.end(), fd), peers.end());
    close(fd);
}

std::string Served::ask(int fd, char type, const std::string &body) {
    if (!send_all(fd, frame(type, body))) return "";
    return read_frame(fd);
}

std::string Served::err_after(size_t bytes, size_t i) const {
    std::string text = err(i);
    // Returns only once that many bytes are there, so ask for no more than the server will write.
    while (text.size() < bytes) {
        usleep(2000);
        text = err(i);
    }
    return text;
}
