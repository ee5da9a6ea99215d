// Receiving and sending within bounds, as the server does with every
// client: a body over the limit left unread, a message that stops arriving,
// a connection idle too long, a stop, and a peer that takes no reply. None
// of them retries or pauses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "le32.h"
#include "named.h"
#include "pause_hook.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

// Short deadlines: every case ends in one of them or before; none is timed.
constexpr int kWaitMs = 20;

std::string head(char type, uint32_t length) { return std::string(1, type) + le32(length); }

struct BoundCase {
    const char *name;
    std::string sent;
    bool peer_closes;
    bool stopping;  // the stop is readable from the start
    int result;
    uint32_t length_after;
    std::string body;     // with its zero, when one is received
    size_t left_waiting;  // bytes of the message still in the socket
};

const BoundCase bound_cases[] = {
    {"at_the_limit", frame('L', "/ab"), false, false, 8, 3, "/ab\0"s, 0},
    {"over_the_limit", head('L', 4) + "/abc", false, false, CH_TOO_LONG, 4, "", 4},
    {"four_gib", head('W', 0xFFFFFFFF) + "/a", false, false, CH_TOO_LONG, 0xFFFFFFFF, "", 2},
    {"idle", "", false, false, CH_IDLE, 0x63636363, "", 0},
    {"stalled_after_type", "L", false, false, CH_STALLED, 0x63636363, "", 0},
    {"stalled_in_body", head('L', 3) + "/a", false, false, CH_STALLED, 3, "", 0},
    {"stopped_while_idle", "", false, true, CH_STOPPED, 0x63636363, "", 0},
    {"stopped_in_head", "L\x03"s, false, true, CH_STOPPED, 0x63636303, "", 0},
    {"stopped_in_body", head('L', 3) + "/a", false, true, CH_STOPPED, 3, "", 0},
    {"waiting_message_taken_when_stopping", frame('L', "/ab"), false, true, 8, 3, "/ab\0"s, 0},
    {"closed_inside_body", head('L', 3) + "/a", true, false, CH_CLOSED, 3, "", 0},
};

struct Bounded : ::testing::TestWithParam<BoundCase> {
    void SetUp() override { reset_pauses(); }
};

// The case's bytes received within its bounds, through inbox when it is
// not null: what the receive read ahead of a message it did not take is
// then in the inbox instead of the socket.
void expect_bounded_receive(const BoundCase &c, channel_inbox *inbox) {
    Pair p;
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    if (c.stopping) {
        ASSERT_EQ(write(stop[1], "s", 1), 1);
    }
    set_nonblocking(p.fd[0]);
    ASSERT_TRUE(send_all(p.fd[1], c.sent));
    if (c.peer_closes) p.close_end(1);
    const channel_bounds b = {.max_length = 3, .idle_ms = kWaitMs, .frame_ms = kWaitMs,
                              .stop_fd = stop[0]};
    message_t m{'?', 0x63636363, nullptr};
    EXPECT_EQ(inbox != nullptr ? receiveMessageBuffered(p.fd[0], &m, &b, inbox)
                               : receiveMessageWithin(p.fd[0], &m, &b),
              c.result);
    EXPECT_EQ(m.length, c.length_after);
    if (c.body.empty()) {
        EXPECT_EQ(m.buffer, nullptr);
    } else {
        ASSERT_NE(m.buffer, nullptr);
        EXPECT_EQ(std::string(m.buffer, m.length + 1), c.body);
    }
    free(m.buffer);
    const size_t in_inbox = inbox != nullptr ? inbox->end - inbox->start : 0;
    EXPECT_EQ(read_waiting(p.fd[0]).size() + in_inbox, c.left_waiting);
    EXPECT_TRUE(recorded_pauses().empty());
    close(stop[0]);
    close(stop[1]);
}

TEST_P(Bounded, ReceiveEndsAsItsBoundsSay) { expect_bounded_receive(GetParam(), nullptr); }

// Through a connection's inbox every bound ends the receive the same way.
TEST_P(Bounded, BufferedReceiveEndsTheSameWay) {
    channel_inbox inbox;
    expect_bounded_receive(GetParam(), &inbox);
}

INSTANTIATE_TEST_SUITE_P(Peer, Bounded, ::testing::ValuesIn(bound_cases), NamedCase{});

// A peer that sends a message a byte at a time, each byte long within
// frame_ms: the receive ends once frame_ms have passed since the first
// byte, not at the last byte, and says the message came too slowly.
TEST(BoundedReceive, TrickledMessageIsTooSlow) {
    Pair p;
    set_nonblocking(p.fd[0]);
    const std::string sent = frame('L', std::string(200, '/'));
    std::thread peer([&] {
        for (const char c : sent) {
            if (send(p.fd[1], &c, 1, MSG_NOSIGNAL) != 1) return;
            usleep(2000);
        }
    });
    const channel_bounds b = {.max_length = 1000, .idle_ms = 60000, .frame_ms = kWaitMs,
                              .stop_fd = -1};
    message_t m{'?', 0, nullptr};
    EXPECT_EQ(receiveMessageWithin(p.fd[0], &m, &b), CH_SLOW);
    EXPECT_EQ(m.buffer, nullptr);
    p.close_end(0);
    peer.join();
}

struct RoomCase {
    const char *name;
    uint32_t length;  // of the body, all of it sent
    uint64_t room;    // in the shared count before
    int result;
};

const uint64_t FIRST = 64 * 1024;  // what a head alone may claim, outside the count

const RoomCase room_cases[] = {
    {"within_the_first_piece", uint32_t(FIRST - 1), 0, 5 + int(FIRST - 1)},
    {"one_past_the_first_piece_has_its_room", uint32_t(FIRST), 1, 5 + int(FIRST)},
    {"one_past_the_first_piece_without_room", uint32_t(FIRST), 0, CH_CROWDED},
    {"exactly_its_room", 300000, 300001 - FIRST, 5 + 300000},
    {"a_byte_short_of_its_room", 300000, 300000 - FIRST, CH_CROWDED},
    {"room_for_a_growth_not_the_next", 300000, 2 * FIRST, CH_CROWDED},
};

class BodyRoom : public ::testing::TestWithParam<RoomCase> {};

// A body takes from the shared count exactly the room of its block beyond
// the first piece, and gives it back when returned; one that finds no room
// is left, with all it had reserved given back.
TEST_P(BodyRoom, BodyTakesItsRoomAndGivesItBack) {
    const RoomCase &c = GetParam();
    Pair p;
    set_nonblocking(p.fd[0]);
    const std::string sent = frame('W', std::string(c.length, 'x'));
    std::thread peer([&] { send_all(p.fd[1], sent); });
    channel_room room{};
    room.left = c.room;
    const channel_bounds b = {.max_length = 1u << 20, .idle_ms = 60000, .frame_ms = 60000,
                              .stop_fd = -1, .bodies = &room};
    message_t m{'?', 0, nullptr};
    EXPECT_EQ(receiveMessageWithin(p.fd[0], &m, &b), c.result);
    EXPECT_EQ(m.length, c.length);
    if (c.result == CH_CROWDED) {
        EXPECT_EQ(m.buffer, nullptr);
        EXPECT_EQ(room.left, c.room);
    } else {
        EXPECT_EQ(std::string(m.buffer, m.length), sent.substr(5));
        EXPECT_EQ(room.left, c.room - channelBodyRoom(c.length));
        free(m.buffer);
        channelReturnRoom(&b, m.length);
        EXPECT_EQ(room.left, c.room);
    }
    p.close_end(0);
    peer.join();
}

INSTANTIATE_TEST_SUITE_P(Peer, BodyRoom, ::testing::ValuesIn(room_cases), NamedCase{});

struct BoundedSend : ::testing::Test {
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        reset_pauses();
    }
    const channel_bounds b = {.max_length = 0, .idle_ms = kWaitMs, .frame_ms = kWaitMs,
                              .stop_fd = -1};
};

TEST_F(BoundedSend, WritesTheMessageAndReleasesTheBody) {
    Pair p;
    set_nonblocking(p.fd[0]);
    message_t m{'0', 3, new_block("abc")};
    EXPECT_EQ(sendMessageWithin(p.fd[0], &m, &b), 8);
    EXPECT_EQ(m.buffer, nullptr);
    p.close_end(0);
    EXPECT_EQ(read_to_end(p.fd[1]), frame('0', "abc"));
}

// A message sent as a head and pieces is the message sent whole.
TEST_F(BoundedSend, HeadAndPiecesMakeOneMessage) {
    Pair p;
    set_nonblocking(p.fd[0]);
    EXPECT_EQ(sendHeadWithin(p.fd[0], '0', 6, &b), 0);
    EXPECT_EQ(sendBytesWithin(p.fd[0], "abc", 3, &b), 0);
    EXPECT_EQ(sendBytesWithin(p.fd[0], "def", 3, &b), 0);
    p.close_end(0);
    EXPECT_EQ(read_to_end(p.fd[1]), frame('0', "abcdef"));
}

// A peer that takes nothing: the send gives up after frame_ms, once, and
// the record is still the caller's.
TEST_F(BoundedSend, PeerThatTakesNothingStallsTheSend) {
    Pair p;
    set_nonblocking(p.fd[0]);
    fill_until_full(p.fd[0]);
    char *block = new_block("abc");
    message_t m{'0', 3, block};
    EXPECT_EQ(sendMessageWithin(p.fd[0], &m, &b), CH_STALLED);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(m.buffer, block);
    EXPECT_TRUE(recorded_pauses().empty());
    free(block);
}

// A peer that has gone does not come back: no attempt after the first.
TEST_F(BoundedSend, PeerGoneFailsAtOnce) {
    Pair p;
    set_nonblocking(p.fd[0]);
    p.close_end(1);
    char *block = new_block("abc");
    message_t m{'0', 3, block};
    EXPECT_EQ(sendMessageWithin(p.fd[0], &m, &b), CH_FAIL);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(m.buffer, block);
    EXPECT_TRUE(recorded_pauses().empty());
    free(block);
}

}  // namespace
