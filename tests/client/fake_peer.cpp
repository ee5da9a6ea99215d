#include "fake_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "wire.h"

namespace {

void converse(FakePeer *peer) {
    int fd = accept(peer->listener, nullptr, nullptr);
    if (fd < 0) return;
    for (const std::string &reply : peer->replies) {
        const std::string raw = read_frame(fd);
        if (!whole_frame(raw)) break;
        peer->requests.push_back(raw);
        // a tool that has gone must not end the test process
        if (!send_all(fd, reply)) break;
    }
    // With an empty script this is the only read, and the tool gets a close instead of a reply.
    if (const std::string raw = read_frame(fd); whole_frame(raw)) peer->requests.push_back(raw);
    close(fd);
}

}  // namespace

FakePeer::FakePeer(const std::string &folder, std::vector<std::string> script)
    : replies(std::move(script)) {
    std::string why;
    listener = listen_at(folder + "/tmp/dvolsock", 1, &why);
    if (listener < 0) {
        ADD_FAILURE() << why;
        return;
    }
    worker = std::thread(converse, this);
}

void FakePeer::finish() {
    // a tool that never connected leaves accept waiting; shutting the
    // listener down wakes it
    if (listener >= 0) shutdown(listener, SHUT_RDWR);
    // Joined before the close, so the thread never calls accept on a closed descriptor.
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
    listener = -1;
}

FakePeer::~FakePeer() { finish(); }
