#include "fake_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// Reads exactly n bytes; false at the end of the stream or on failure.
bool read_all(int fd, char *to, size_t n) {
    while (n > 0) {
        ssize_t got = read(fd, to, n);
        if (got <= 0) return false;
        to += got;
        n -= size_t(got);
    }
    return true;
}

// One whole request into *raw; false when the stream ended first.
bool read_request(int fd, std::string *raw) {
    char head[5];
    if (!read_all(fd, head, sizeof head)) return false;
    uint32_t len = 0;
    memcpy(&len, head + 1, 4);
    std::string body(len, '\0');
    if (!read_all(fd, body.data(), len)) return false;
    *raw = std::string(head, sizeof head) + body;
    return true;
}

void converse(FakePeer *peer) {
    int fd = accept(peer->listener, nullptr, nullptr);
    if (fd < 0) return;
    std::string raw;
    for (const std::string &reply : peer->replies) {
        if (!read_request(fd, &raw)) break;
        peer->requests.push_back(raw);
        // a tool that has gone must not end the test process
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size())) break;
    }
    if (read_request(fd, &raw)) peer->requests.push_back(raw);
    close(fd);
}

}  // namespace

FakePeer::FakePeer(const std::string &folder, std::vector<std::string> script)
    : replies(std::move(script)) {
    std::string sock = folder + "/tmp/dvolsock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (sock.size() >= sizeof addr.sun_path) {
        ADD_FAILURE() << "socket path too long: " << sock;
        return;
    }
    memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(listener, 1) != 0) {
        ADD_FAILURE() << "cannot listen on " << sock << ": " << strerror(errno);
        return;
    }
    worker = std::thread(converse, this);
}

void FakePeer::finish() {
    // a tool that never connected leaves accept waiting; shutting the
    // listener down wakes it
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
    listener = -1;
}

FakePeer::~FakePeer() { finish(); }

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    memcpy(s.data(), &v, 4);
    return s;
}

std::string frame(char type, const std::string &body) {
    return std::string(1, type) + le32(uint32_t(body.size())) + body;
}
