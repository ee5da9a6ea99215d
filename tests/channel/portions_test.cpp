// How a message is portioned into system calls: a send gathers head and
// body into one write and goes on after a write that takes only part, each
// piece (type, length, body) keeping its own attempts; a receive takes
// exactly one message however the bytes arrive, and nothing of the next.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "named.h"
#include "pattern.h"
#include "pause_hook.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

struct Portions : ::testing::Test {
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a closed peer then fails the write
        reset_pauses();
    }
    void TearDown() override { reset_pauses(); }
};

// The doubling pauses of a piece that fails all 8 attempts.
const std::vector<unsigned> all_seven = doubling(7);

std::vector<unsigned> joined(std::vector<unsigned> a, const std::vector<unsigned> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A pipe of one page fills the room left in its last page before it takes
// a page of its own, and takes no page while none is free. With `room`
// bytes free, a message of 2 pages + 3 bytes then goes out as: 3 bytes
// (room 3: the type and half the length) or nothing (room 0); then, after
// each time the reader empties the pipe, at most one page.
struct PipeCase {
    const char *name;
    size_t room;                     // bytes free in the pipe's page: 3 or 0
    std::vector<unsigned> drained;   // the pauses (1 is the first) at which
                                     // the reader empties the pipe
    std::vector<unsigned> pauses;
    size_t arrived_bytes;  // of the message, besides whole pages
    size_t arrived_pages;
    bool sent;
};

const PipeCase pipe_cases[] = {
    // progress inside the head costs no attempt; the rest of the length
    // waits on attempts of its own, and so does the body
    {"length_waits_then_body_waits", 3, {2, 3}, {1, 2, 1}, 3, 2, true},
    {"length_runs_out", 3, {}, all_seven, 3, 0, false},
    {"body_runs_out_after_the_head", 3, {1}, joined({1}, all_seven), 3, 1, false},
    // the body goes a page at a time and keeps counting across its progress
    {"type_waits_then_body_waits", 0, {2, 3, 4}, {1, 2, 1, 2}, 3, 2, true},
    {"type_runs_out", 0, {}, all_seven, 0, 0, false},
};

struct ThroughAPipe : Portions, ::testing::WithParamInterface<PipeCase> {};

TEST_P(ThroughAPipe, EachPieceCountsItsOwnAttempts) {
    const PipeCase &c = GetParam();
    PagePipe p;
    const size_t page = p.page;
    const std::string filler(page - c.room, 'f');
    ASSERT_EQ(write(p.fd[1], filler.data(), filler.size()), ssize_t(filler.size()));
    const std::string body = pattern(17, 2 * page - 2);
    const std::string wire = frame('W', body);
    std::string got;
    unsigned nth = 0;
    reset_pauses([&](unsigned) {
        ++nth;
        if (std::ranges::count(c.drained, nth) > 0) got += read_waiting(p.fd[0]);
    });
    char *block = new_block(body);
    message_t m{'W', uint32_t(body.size()), block};
    const int r = sendMessage(p.fd[1], &m);
    const int err = errno;
    got += read_waiting(p.fd[0]);
    EXPECT_EQ(recorded_pauses(), c.pauses);
    const size_t arrived = c.arrived_bytes + c.arrived_pages * page;
    EXPECT_TRUE(got == filler + wire.substr(0, arrived))
        << got.size() << " bytes arrived, " << filler.size() + arrived << " expected";
    if (c.sent) {
        EXPECT_EQ(r, int(wire.size()));
        EXPECT_EQ(m.buffer, nullptr);
        return;
    }
    EXPECT_EQ(r, CH_FAIL);
    EXPECT_EQ(err, EAGAIN);
    EXPECT_EQ(m.type, 'W');
    EXPECT_EQ(m.length, body.size());
    EXPECT_EQ(m.buffer, block);
    EXPECT_TRUE(std::string(block, body.size()) == body);
    free(block);
}

INSTANTIATE_TEST_SUITE_P(Sends, ThroughAPipe, ::testing::ValuesIn(pipe_cases), NamedCase{});

// The type waits three attempts on a full socket; once the reader has made
// room, the head and part of the body leave in one write, and then the
// reader goes away: the body's 8 attempts are its own, none of them spent
// by the type, and the record stays the caller's.
TEST_F(Portions, BodyFailingAfterTheHeadWentOutHasItsOwnAttempts) {
    Pair p;
    const int small = 16384;  // far less than the body
    ASSERT_EQ(setsockopt(p.fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    set_nonblocking(p.fd[0]);
    set_nonblocking(p.fd[1]);
    const std::string filler = fill_until_full(p.fd[0]);
    const std::string body = pattern(19, 256 * 1024);
    const std::string wire = frame('0', body);
    std::string got;
    unsigned nth = 0;
    reset_pauses([&](unsigned) {
        ++nth;
        if (nth == 3) got += read_waiting(p.fd[1]);
        if (nth == 4) {
            got += read_waiting(p.fd[1]);
            p.close_end(1);
        }
    });
    char *block = new_block(body);
    message_t m{'0', uint32_t(body.size()), block};
    EXPECT_EQ(sendMessage(p.fd[0], &m), CH_FAIL);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(recorded_pauses(), joined({1, 2, 4}, all_seven));
    ASSERT_GT(got.size(), filler.size() + 5);  // the head went out
    ASSERT_LT(got.size(), filler.size() + wire.size());
    EXPECT_TRUE(got.compare(0, filler.size(), filler) == 0);
    EXPECT_TRUE(got.compare(filler.size(), std::string::npos, wire, 0,
                            got.size() - filler.size()) == 0);
    EXPECT_EQ(m.buffer, block);
    EXPECT_EQ(m.length, body.size());
    free(block);
}

// The bytes waiting unread in a socket.
int waiting(int fd) {
    int n = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &n), 0);
    return n;
}

// The sender hands over each portion only once the receiver has taken the
// one before, so every read of the receive sees exactly one portion.
struct ArrivalCase {
    const char *name;
    std::vector<std::string> portions;  // together: frame('W', "/f\0abc\0")
};

const ArrivalCase arrival_cases[] = {
    {"type_then_length_then_body", {"W", "\x07\x00\x00\x00"s, "/f\0abc\0"s}},
    {"byte_by_byte_head", {"W", "\x07"s, "\x00"s, "\x00"s, "\x00"s, "/f\0abc\0"s}},
    {"head_cut_inside_length", {"W\x07"s, "\x00\x00\x00/f"s, "\0abc"s, "\0"s}},
    {"head_and_part_of_body", {"W\x07\x00\x00\x00/f\0"s, "abc\0"s}},
};

struct Arrival : Portions, ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(Arrival, PortionsMakeOneMessage) {
    const ArrivalCase &c = GetParam();
    Pair p;
    std::thread sender([&] {
        for (const std::string &portion : c.portions) {
            ASSERT_TRUE(send_all(p.fd[1], portion));
            while (waiting(p.fd[0]) > 0) std::this_thread::yield();
        }
    });
    message_t m{};
    const int r = receiveMessage(p.fd[0], &m);
    sender.join();
    EXPECT_EQ(r, 12);
    EXPECT_EQ(m.type, 'W');
    ASSERT_EQ(m.length, 7u);
    EXPECT_EQ(std::string(m.buffer, 8), "/f\0abc\0\0"s);
    free(m.buffer);
}

INSTANTIATE_TEST_SUITE_P(Receives, Arrival, ::testing::ValuesIn(arrival_cases), NamedCase{});

// Two messages waiting at once: a receive takes the first and leaves every
// byte of the second, with or without a body, for the next receive.
TEST_F(Portions, ReceiveTakesNothingOfTheNextMessage) {
    Pair p;
    const std::string second = frame('E') + frame('L', "/ab\0"s);
    ASSERT_TRUE(send_all(p.fd[1], frame('L', "/\0"s) + second));
    message_t m{};
    EXPECT_EQ(receiveMessage(p.fd[0], &m), 7);
    EXPECT_EQ(waiting(p.fd[0]), int(second.size()));
    free(m.buffer);
    EXPECT_EQ(receiveMessage(p.fd[0], &m), 5);
    EXPECT_EQ(m.type, 'E');
    EXPECT_EQ(m.buffer, nullptr);
    EXPECT_EQ(waiting(p.fd[0]), 9);
    EXPECT_EQ(receiveMessage(p.fd[0], &m), 9);
    EXPECT_EQ(m.type, 'L');
    EXPECT_EQ(std::string(m.buffer, 5), "/ab\0\0"s);
    free(m.buffer);
    EXPECT_EQ(waiting(p.fd[0]), 0);
}

}  // namespace
