// Messages on the wire: exact bytes, whole bodies, the peer going away, and
// the retry schedule of a send that cannot get through.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "memcap.h"
#include "named.h"
#include "pattern.h"
#include "pause_hook.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

struct Framing : ::testing::Test {
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a closed peer then fails the write
        reset_pauses();
    }
    void TearDown() override { reset_pauses(); }
};

// What a received body holds: the body and the zero after it.
std::string received(const message_t &m) {
    return m.buffer == nullptr ? "" : std::string(m.buffer, m.length + 1);
}

struct WireCase {
    const char *name;
    char type;
    std::string body;
    bool attach;  // a block goes with the record even when the body is empty
    std::string bytes;
};

// A body of n bytes of 'b', as a case: the head says n.
WireCase sized_case(const char *name, uint32_t n) {
    const std::string body(n, 'b');
    std::string head = "W"s + std::string(reinterpret_cast<const char *>(&n), 4);
    return {name, 'W', body, true, head + body};
}

const WireCase wire_cases[] = {
    // a received body grows in pieces of 64 KiB: one that ends exactly where
    // a piece ends still gets its zero inside the block
    sized_case("one_whole_piece", 64 * 1024),
    sized_case("two_whole_pieces", 128 * 1024),
    {"empty", '0', "", false, "\x30\x00\x00\x00\x00"s},
    {"empty_with_block", 'E', "", true, "\x45\x00\x00\x00\x00"s},
    {"list_ab", 'L', "/ab", true, "\x4C\x03\x00\x00\x00\x2F\x61\x62"s},
    {"zeros_inside", 'W', "a\0\0b\0"s, true, "W\x05\x00\x00\x00" "a\0\0b\0"s},
};

struct Wire : Framing, ::testing::WithParamInterface<WireCase> {};

TEST_P(Wire, SendWritesExactBytesAndReleasesTheBody) {
    const WireCase &c = GetParam();
    Pair p;
    message_t m{c.type, uint32_t(c.body.size()),
                c.attach ? new_block(c.body) : nullptr};
    EXPECT_EQ(sendMessage(p.fd[0], &m), int(c.bytes.size()));
    EXPECT_EQ(m.buffer, nullptr);
    p.close_end(0);
    EXPECT_EQ(read_to_end(p.fd[1]), c.bytes);
    EXPECT_TRUE(recorded_pauses().empty());
}

TEST_P(Wire, ReceiveGivesTheBodyFollowedByAZero) {
    const WireCase &c = GetParam();
    Pair p;
    ASSERT_TRUE(send_all(p.fd[1], c.bytes));
    p.close_end(1);
    message_t m{'?', 99, nullptr};
    EXPECT_EQ(receiveMessage(p.fd[0], &m), int(c.bytes.size()));
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.length, c.body.size());
    if (c.body.empty()) {
        EXPECT_EQ(m.buffer, nullptr);
    } else {
        EXPECT_EQ(received(m), c.body + '\0');
    }
    free(m.buffer);
    // the stream then ends between messages
    EXPECT_EQ(receiveMessage(p.fd[0], &m), CH_CLOSED);
}

INSTANTIATE_TEST_SUITE_P(Examples, Wire, ::testing::ValuesIn(wire_cases), NamedCase{});

TEST_F(Framing, LargeBodyArrivesWhole) {
    const std::string body = pattern(7, 700 * 1024);
    Pair p;
    int sent = 0;
    std::thread sender([&] {
        message_t out{'0', uint32_t(body.size()), new_block(body)};
        sent = sendMessage(p.fd[0], &out);
    });
    message_t m{};
    int got = receiveMessage(p.fd[1], &m);
    sender.join();
    EXPECT_EQ(sent, int(5 + body.size()));
    ASSERT_EQ(got, int(5 + body.size()));
    EXPECT_EQ(m.type, '0');
    EXPECT_TRUE(received(m) == body + '\0');
    free(m.buffer);
}

// The peer stops after some bytes of a message: it closes (-2) or stays
// silent until the receive time-out makes the read fail (-1). What arrived
// of the head is in the record, byte by byte over the length it held.
constexpr uint32_t EARLIER_LENGTH = 0x63636363;

struct CutCase {
    const char *name;
    std::string sent;
    bool peer_closes;
    int result;
    char type_after;
    uint32_t length_after;
    bool buffer_kept;  // otherwise null
};

const CutCase cut_cases[] = {
    {"closed_before_type", "", true, CH_CLOSED, '?', EARLIER_LENGTH, true},
    {"closed_after_type", "L", true, CH_CLOSED, 'L', EARLIER_LENGTH, true},
    {"closed_inside_length", "L\x03\x00"s, true, CH_CLOSED, 'L', 0x63630003, true},
    {"closed_after_head", "L\x03\x00\x00\x00"s, true, CH_CLOSED, 'L', 3, false},
    {"closed_inside_body", "L\x03\x00\x00\x00/a"s, true, CH_CLOSED, 'L', 3, false},
    {"silent_before_type", "", false, CH_FAIL, '?', EARLIER_LENGTH, true},
    {"silent_after_type", "L", false, CH_FAIL, 'L', EARLIER_LENGTH, true},
    {"silent_inside_length", "L\x03\x00"s, false, CH_FAIL, 'L', 0x63630003, true},
    {"silent_inside_body", "L\x03\x00\x00\x00/a"s, false, CH_FAIL, 'L', 3, false},
};

struct Cut : Framing, ::testing::WithParamInterface<CutCase> {};

TEST_P(Cut, EndsTheReceive) {
    const CutCase &c = GetParam();
    Pair p;
    ASSERT_TRUE(send_all(p.fd[1], c.sent));
    if (c.peer_closes) p.close_end(1);
    // the time-out only turns a wait into a failed read
    timeval tv{.tv_sec = 0, .tv_usec = 20000};
    ASSERT_EQ(setsockopt(p.fd[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    char earlier[1] = {'k'};
    message_t m{'?', EARLIER_LENGTH, earlier};
    errno = 0;
    EXPECT_EQ(receiveMessage(p.fd[0], &m), c.result);
    if (!c.peer_closes) {
        EXPECT_EQ(errno, EAGAIN);
    }
    EXPECT_EQ(m.type, c.type_after);
    EXPECT_EQ(m.length, c.length_after);
    EXPECT_EQ(m.buffer, c.buffer_kept ? earlier : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Peer, Cut, ::testing::ValuesIn(cut_cases), NamedCase{});

TEST_F(Framing, LargestLengthNeverGetsASmallerBlock) {
    Pair p;
    ASSERT_TRUE(send_all(p.fd[1], "L\xFF\xFF\xFF\xFF" "abcdefgh"s));
    p.close_end(1);
    message_t m{};
    int r = receiveMessage(p.fd[0], &m);
    // no 4 GiB block (-1), or one that the stream ends inside (-2)
    EXPECT_TRUE(r == CH_FAIL || r == CH_CLOSED) << r;
    EXPECT_EQ(m.length, 0xFFFFFFFFu);
    EXPECT_EQ(m.buffer, nullptr);
}

// A head announcing 4 GiB, 100 KiB of its body, and the end of the stream:
// the body's memory grew only with what arrived, so the receive gets to
// see the end under a cap far below the announced length.
[[noreturn]] void receive_announced_body() {
    Pair p;
    const std::string sent = "W\xFF\xFF\xFF\xFF"s + pattern(3, 100 * 1024);
    if (!send_all(p.fd[1], sent)) _exit(99);
    p.close_end(1);
    message_t m{};
    const int r = receiveMessage(p.fd[0], &m);
    _exit(r == CH_CLOSED && m.buffer == nullptr ? 0 : 1);
}

TEST_F(Framing, AnnouncedLengthAloneClaimsNoMemory) {
    // the death test runs in a program started afresh, which reads a
    // sanitizer's cap from its environment
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        const MemoryCap cap(size_t{512} << 20);
        EXPECT_EXIT(receive_announced_body(), ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// Every write fails: 8 attempts at the type byte, then the record is
// handed back as it was.
struct DeadCase {
    const char *name;
    bool use_closed_handle;  // otherwise a socket whose peer has closed
    int err;
};

const DeadCase dead_cases[] = {
    {"peer_closed", false, EPIPE},
    {"closed_handle", true, EBADF},
};

struct Dead : Framing, ::testing::WithParamInterface<DeadCase> {};

TEST_P(Dead, SendGivesUpAfterEightAttempts) {
    const DeadCase &c = GetParam();
    Pair p;
    p.close_end(1);
    int fd = p.fd[0];
    if (c.use_closed_handle) {
        p.close_end(0);
        fd = -1;
    }
    char *body = new_block("/ab");
    message_t m{'L', 3, body};
    EXPECT_EQ(sendMessage(fd, &m), CH_FAIL);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(recorded_pauses(), doubling(7));
    EXPECT_EQ(m.type, 'L');
    EXPECT_EQ(m.length, 3u);
    EXPECT_EQ(m.buffer, body);
    EXPECT_EQ(std::string(m.buffer, 3), "/ab");
    free(body);
}

INSTANTIATE_TEST_SUITE_P(Writes, Dead, ::testing::ValuesIn(dead_cases), NamedCase{});

// A full socket buffer makes the body go out in portions: each write that
// cannot take anything costs an attempt, the rest follows on the next.
TEST_F(Framing, PartialWritesContinueWithoutResendingOrRegainingAttempts) {
    const std::string body = pattern(11, 600 * 1024);
    Pair p;
    set_nonblocking(p.fd[0]);
    set_nonblocking(p.fd[1]);
    std::string got;
    reset_pauses([&](unsigned) { got += read_waiting(p.fd[1]); });
    message_t m{'0', uint32_t(body.size()), new_block(body)};
    EXPECT_EQ(sendMessage(p.fd[0], &m), int(5 + body.size()));
    EXPECT_EQ(m.buffer, nullptr);
    got += read_waiting(p.fd[1]);
    EXPECT_TRUE(got == frame('0', body)) << got.size();
    const std::vector<unsigned> pauses = recorded_pauses();
    EXPECT_FALSE(pauses.empty());  // the body did not fit at once
    EXPECT_EQ(pauses, doubling(unsigned(pauses.size())));
}

TEST_F(Framing, BodyThatCannotGoOutStaysWithTheRecord) {
    const std::string body = pattern(13, 600 * 1024);
    Pair p;
    set_nonblocking(p.fd[0]);
    // the reader goes away once the body has filled the socket buffer
    reset_pauses([&](unsigned) { p.close_end(1); });
    char *block = new_block(body);
    message_t m{'0', uint32_t(body.size()), block};
    EXPECT_EQ(sendMessage(p.fd[0], &m), CH_FAIL);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(recorded_pauses(), doubling(7));
    EXPECT_EQ(m.buffer, block);
    EXPECT_EQ(m.length, body.size());
    free(block);
}

}  // namespace
