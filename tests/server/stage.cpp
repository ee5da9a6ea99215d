#include "stage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "timed_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Stage::Stage() : image(dir.file("v.img")) {
    EXPECT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
}

Stage::~Stage() {
    if (server.pid <= 0) return;
    signal_child(server, SIGKILL);
    wait_child(server);
}

bool stage_image(Stage *s, uint32_t blocks, int block_size) {
    const RunResult r = run({bin("dvol_create"), "v.img", std::to_string(blocks),
                             std::to_string(block_size)},
                            s->dir.path);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

bool stage_start(Stage *s, const std::string &tag) {
    // a socket file left by a killed server goes first: start_server tells
    // the new server's socket from it by its inode, and the new file may be
    // given the very same one
    unlink(s->sock().c_str());
    if (!start_server(&s->server, s->dir.path, "v.img", tag)) return false;
    // the file appears at bind, listening starts a moment later: a first
    // connection, closed at once, tells when (its worker ends at once)
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int fd = connect_within(s->sock(), 30);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (Clock::now() > deadline) break;
        usleep(1000);
    }
    ADD_FAILURE() << "the server never listened";
    return false;
}

int stage_wait(Stage *s, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    int status = -1;
    while (!child_ended(s->server, &status)) {
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "the server did not end within " << seconds << " s";
            signal_child(s->server, SIGKILL);
            wait_child(s->server);
            return -1;
        }
        usleep(2000);
    }
    return status;
}

bool stage_said(const Stage *s, const std::string &text, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (read_file(s->server.err_file).find(text) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        usleep(2000);
    }
    return true;
}
