// Receiving through a connection's inbox: requests sent back to back, heads
// and bodies split anywhere, bodies larger than the inbox; each message
// comes out whole and in order, and nothing is lost or taken twice.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "le32.h"
#include "named.h"
#include "pattern.h"
#include "pause_hook.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

constexpr size_t kInbox = channel_inbox::CAPACITY;

struct Expected {
    char type;
    std::string body;
};

struct InboxCase {
    const char *name;
    std::vector<std::string> writes;  // each arrives on its own
    std::vector<Expected> messages;
};

const std::string big = pattern(11, 3 * kInbox + 7);
const std::string over_first_piece = pattern(12, 64 * 1024 + 1);
// head and body fill the inbox to its last byte
const std::string filling = pattern(13, kInbox - 5);

const InboxCase inbox_cases[] = {
    {"two_in_one_write", {frame('L', "/a\0"s) + frame('D', "/b\0"s)},
     {{'L', "/a\0"s}, {'D', "/b\0"s}}},
    {"three_in_one_write_one_empty",
     {frame('L', "/\0"s) + frame('I') + frame('W', "/f\0hi\0"s)},
     {{'L', "/\0"s}, {'I', ""}, {'W', "/f\0hi\0"s}}},
    {"head_and_body_in_odd_pieces", {"L", "\x03\x00"s, "\x00\x00/"s, "ab"}, {{'L', "/ab"}}},
    {"next_head_split_between_writes", {frame('L', "/a") + "D\x02"s, "\x00\x00\x00/b"s},
     {{'L', "/a"}, {'D', "/b"}}},
    {"byte_by_byte", {"S", "\x01"s, "\x00"s, "\x00"s, "\x00"s, "/", "F", "\x00"s, "\x00"s,
                      "\x00"s, "\x00"s},
     {{'S', "/"}, {'F', ""}}},
    {"body_larger_than_the_inbox_then_another", {frame('A', big) + frame('L', "/")},
     {{'A', big}, {'L', "/"}}},
    {"body_larger_than_the_inbox_in_pieces",
     {frame('A', big).substr(0, kInbox + 3), frame('A', big).substr(kInbox + 3) + "L",
      le32(1) + "/"},
     {{'A', big}, {'L', "/"}}},
    {"body_past_the_first_piece", {frame('W', over_first_piece) + frame('I')},
     {{'W', over_first_piece}, {'I', ""}}},
    {"message_filling_the_inbox", {frame('W', filling) + frame('L', "/x")},
     {{'W', filling}, {'L', "/x"}}},
};

// The bytes waiting in the socket, not yet read.
int waiting(int fd) {
    int n = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &n), 0);
    return n;
}

// Writes each piece once the receiver has read everything before it, so
// that each arrives in reads of its own, then closes.
std::thread write_apart(Pair &p, const std::vector<std::string> &writes) {
    return std::thread([&p, &writes] {
        for (const std::string &w : writes) {
            while (waiting(p.fd[0]) > 0) std::this_thread::yield();
            send_all(p.fd[1], w);
        }
        while (waiting(p.fd[0]) > 0) std::this_thread::yield();
        p.close_end(1);
    });
}

struct BoundsKind {
    const char *name;
    bool bounded;
};

struct Inbox : ::testing::TestWithParam<std::tuple<InboxCase, BoundsKind>> {
    void SetUp() override { reset_pauses(); }
};

TEST_P(Inbox, MessagesComeOutWholeAndInOrder) {
    const auto &[c, kind] = GetParam();
    Pair p;
    // deadlines only a hung test would reach
    const channel_bounds b = {.max_length = 1u << 20, .idle_ms = 60000, .frame_ms = 60000,
                              .stop_fd = -1};
    if (kind.bounded) set_nonblocking(p.fd[0]);
    channel_inbox inbox;
    std::thread writer = write_apart(p, c.writes);
    for (const Expected &e : c.messages) {
        message_t m{'?', 0x63636363, nullptr};
        EXPECT_EQ(receiveMessageBuffered(p.fd[0], &m, kind.bounded ? &b : nullptr, &inbox),
                  int(5 + e.body.size()));
        EXPECT_EQ(m.type, e.type);
        EXPECT_EQ(m.length, e.body.size());
        if (e.body.empty()) {
            EXPECT_EQ(m.buffer, nullptr);
        } else {
            ASSERT_NE(m.buffer, nullptr);
            EXPECT_TRUE(std::string(m.buffer, m.length + 1) == e.body + '\0');
        }
        free(m.buffer);
    }
    message_t m{'?', 0, nullptr};
    EXPECT_EQ(receiveMessageBuffered(p.fd[0], &m, kind.bounded ? &b : nullptr, &inbox),
              CH_CLOSED);
    writer.join();
    EXPECT_EQ(inbox.start, inbox.end);
    EXPECT_TRUE(recorded_pauses().empty());
}

const BoundsKind bounds_kinds[] = {{"plain", false}, {"bounded", true}};

INSTANTIATE_TEST_SUITE_P(
    Peer, Inbox, ::testing::Combine(::testing::ValuesIn(inbox_cases), ::testing::ValuesIn(bounds_kinds)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// What the peer sent back to back is read at once: after the first message
// the socket holds nothing, and the second comes from the inbox, also when
// the stop has been asked meanwhile (bytes that are there are taken).
TEST(InboxRead, OneReadTakesWhatIsWaiting) {
    Pair p;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    set_nonblocking(p.fd[0]);
    const channel_bounds b = {.max_length = 64, .idle_ms = 60000, .frame_ms = 60000,
                              .stop_fd = stop[0]};
    ASSERT_TRUE(send_all(p.fd[1], frame('L', "/a\0"s) + frame('D', "/b\0"s)));
    channel_inbox inbox;
    message_t m{'?', 0, nullptr};
    EXPECT_EQ(receiveMessageBuffered(p.fd[0], &m, &b, &inbox), 8);
    free(m.buffer);
    EXPECT_EQ(waiting(p.fd[0]), 0);
    EXPECT_EQ(inbox.end - inbox.start, 8u);

    ASSERT_EQ(write(stop[1], "s", 1), 1);
    EXPECT_EQ(receiveMessageBuffered(p.fd[0], &m, &b, &inbox), 8);
    EXPECT_EQ(m.type, 'D');
    EXPECT_EQ(std::string(m.buffer, 4), "/b\0\0"s);
    free(m.buffer);
    m.buffer = nullptr;
    EXPECT_EQ(receiveMessageBuffered(p.fd[0], &m, &b, &inbox), CH_STOPPED);
    close(stop[0]);
    close(stop[1]);
}

}  // namespace
