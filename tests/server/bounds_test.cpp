// Hostile clients get nowhere: a body longer than the server's limit, a
// message that stops arriving, a connection left idle, a path too long for
// the volume lock, and a stop that no client can hold up. Each over a raw
// socket peer against the real server.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "le32.h"
#include "named.h"
#include "peer.h"

namespace {

using namespace std::string_literals;

const std::string ROOT("/\0", 2);
const std::string LISTING = frame('0', ".\t..");

// A head announcing length bytes, and the first of them.
std::string head(char type, uint32_t length, const std::string &first = "") {
    return std::string(1, type) + le32(length) + first;
}

std::string closed_for_length(uint32_t n, uint32_t limit) {
    return "server: a request of " + std::to_string(n) + " bytes is over the limit of " +
           std::to_string(limit) + " bytes; its connection is closed\n";
}

struct LimitCase {
    const char *name;
    std::vector<std::string> options;
    std::string sent;  // what the hostile client sends, never all of a body
    uint32_t announced;
    uint32_t limit;
};

const LimitCase limit_cases[] = {
    {"four_gib_default_limit", {}, head('L', 0xFFFFFFFF, "/"), 0xFFFFFFFF, 64u << 20},
    {"one_past_the_default", {}, head('W', (64u << 20) + 1), (64u << 20) + 1, 64u << 20},
    {"one_past_a_set_limit", {"--max-body", "16"}, head('L', 17, "/"), 17, 16},
    {"four_gib_set_as_equals", {"--max-body=100"}, head('G', 0xFFFFFFFF), 0xFFFFFFFF, 100},
};

class BodyLimit : public testing::TestWithParam<LimitCase> {};

// The head alone closes the connection, with one line saying why; the
// client after it is served.
TEST_P(BodyLimit, HeadOverTheLimitClosesItsConnection) {
    const LimitCase &c = GetParam();
    Served s;
    ASSERT_TRUE(s.start("server", c.options));
    const int hostile = s.connect();
    ASSERT_GE(hostile, 0);
    ASSERT_TRUE(send_all(hostile, c.sent));
    EXPECT_EQ(read_frame(hostile), "");
    const std::string line = closed_for_length(c.announced, c.limit);
    EXPECT_EQ(s.err_after(line.size()), line);
    const int next = s.connect();
    ASSERT_GE(next, 0);
    EXPECT_EQ(s.ask(next, 'L', ROOT), LISTING);
}

INSTANTIATE_TEST_SUITE_P(Server, BodyLimit, testing::ValuesIn(limit_cases), NamedCase{});

// A body of exactly the limit is taken.
TEST(BodyLimit, BodyOfTheLimitIsServed) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--max-body", "2"}));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', ROOT), LISTING);
    EXPECT_EQ(s.err(), "");
}

// The many that announce 4 GiB at once cost the server nothing it keeps:
// each is closed on its head, and the others are still served.
TEST(BodyLimit, FiftyAnnouncingFourGibAtOnce) {
    Served s;
    ASSERT_TRUE(s.start());
    std::vector<int> hostile;
    for (int i = 0; i < 50; i++) {
        hostile.push_back(s.connect());
        ASSERT_GE(hostile.back(), 0);
        ASSERT_TRUE(send_all(hostile.back(), head('W', 0xFFFFFFFF, "/x")));
    }
    for (const int fd : hostile) EXPECT_EQ(read_frame(fd), "");
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', ROOT), LISTING);
}

struct StallCase {
    const char *name;
    std::string sent;
};

const StallCase stall_cases[] = {
    {"type_only", "L"},
    {"half_a_length", head('L', 2).substr(0, 3)},
    {"head_without_body", head('L', 2)},
    {"half_a_body", head('L', 2, "/")},
};

class Stalled : public testing::TestWithParam<StallCase> {};

// A message that stops arriving is closed after the frame timeout, with one
// line saying so; a client served meanwhile is not held up by it.
TEST_P(Stalled, MessageIsClosedAfterTheFrameTimeout) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--frame-timeout", "1", "--idle-timeout=60"}));
    const int stalled = s.connect();
    ASSERT_GE(stalled, 0);
    ASSERT_TRUE(send_all(stalled, GetParam().sent));
    const int other = s.connect();
    ASSERT_GE(other, 0);
    EXPECT_EQ(s.ask(other, 'L', ROOT), LISTING);
    EXPECT_EQ(read_frame(stalled), "");
    const std::string line = "server: a request stopped arriving for 1 s; its connection is closed\n";
    EXPECT_EQ(s.err_after(line.size()), line);
    EXPECT_EQ(s.ask(other, 'L', ROOT), LISTING);  // an idle minute is not over
}

INSTANTIATE_TEST_SUITE_P(Server, Stalled, testing::ValuesIn(stall_cases), NamedCase{});

struct TrickleCase {
    const char *name;
    std::string at_once;  // sent whole before the trickle
    std::string trickled;  // then a byte at a time, each well within the timeout
};

// 'L' with a body of sixty slashes: a path, if it ever arrived whole.
const TrickleCase trickle_cases[] = {
    {"from_the_type_byte", "", head('L', 60) + std::string(60, '/')},
    {"through_the_body", head('L', 60), std::string(60, '/')},
};

class Trickled : public testing::TestWithParam<TrickleCase> {};

// A message that keeps arriving, a byte every fifth of a second, with the
// frame timeout at 1 s: it is closed once that second has passed since its
// first byte, well before its last byte would come (12 s later), with one
// line saying it did not arrive whole in time.
TEST_P(Trickled, MessageIsClosedAfterTheFrameTimeoutFromItsFirstByte) {
    const TrickleCase &c = GetParam();
    Served s;
    ASSERT_TRUE(s.start("server", {"--frame-timeout", "1", "--idle-timeout=60"}));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.at_once));
    size_t sent = 0;
    while (sent < c.trickled.size() &&
           send(fd, c.trickled.data() + sent, 1, MSG_NOSIGNAL) == 1) {
        sent++;
        usleep(200000);
    }
    EXPECT_LT(sent, c.trickled.size());
    EXPECT_EQ(read_frame(fd), "");
    const std::string line =
        "server: a request did not arrive whole within 1 s; its connection is closed\n";
    EXPECT_EQ(s.err_after(line.size()), line);
    const int next = s.connect();
    ASSERT_GE(next, 0);
    EXPECT_EQ(s.ask(next, 'L', ROOT), LISTING);
}

INSTANTIATE_TEST_SUITE_P(Server, Trickled, testing::ValuesIn(trickle_cases), NamedCase{});

// A "W" of 900,000 bytes: the path "/f", the data, their zero.
std::string write_of_900000() { return "/f\0"s + std::string(900000 - 4, 'x') + "\0"s; }

// With room for 1,000,000 bytes of bodies beyond the 64 KiB each takes on
// its head: one body of 900,000 bytes takes 834,465 of it, and a second
// that grows past 128 KiB meanwhile finds none, which closes its
// connection with one line. The first is served; once it has been, its
// room is free again for the next.
TEST(Bodies, BodyFindingNoRoomClosesItsConnection) {
    Served s(4096, 1024);
    ASSERT_TRUE(s.start("server", {"--max-bodies", "1000000"}));
    const int first = s.connect();
    ASSERT_GE(first, 0);
    ASSERT_EQ(s.ask(first, 'F', "/f\0"s), frame('0'));
    const std::string w = frame('W', write_of_900000());
    // most of it, through a small send buffer: once it is sent, the server
    // has read past 512 KiB of it, so its block is whole
    const int small = 64 * 1024;
    ASSERT_EQ(setsockopt(first, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const size_t most = w.size() - 10000;
    ASSERT_TRUE(send_all(first, w.substr(0, most)));
    const int second = s.connect();
    ASSERT_GE(second, 0);
    send_all(second, w.substr(0, 200000));  // closed part way, after 128 KiB
    EXPECT_EQ(read_frame(second), "");
    const std::string line =
        "server: a request of 900000 bytes finds no room among the bodies being received "
        "(--max-bodies); its connection is closed\n";
    EXPECT_EQ(s.err_after(line.size()), line);
    ASSERT_TRUE(send_all(first, w.substr(most)));
    EXPECT_EQ(read_frame(first), frame('0'));
    const int third = s.connect();
    ASSERT_GE(third, 0);
    EXPECT_EQ(s.ask(third, 'W', write_of_900000()), frame('0'));
    EXPECT_EQ(s.err(), line);
}

// A connection idle between requests is closed after the idle timeout,
// without a word; the frame timeout does not apply between messages.
TEST(Idle, ConnectionIsClosedAfterTheIdleTimeout) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--idle-timeout", "2", "--frame-timeout=1"}));
    const int fresh = s.connect();
    const int used = s.connect();
    ASSERT_GE(fresh, 0);
    ASSERT_GE(used, 0);
    EXPECT_EQ(s.ask(used, 'L', ROOT), LISTING);
    EXPECT_EQ(read_frame(fresh), "");
    EXPECT_EQ(read_frame(used), "");
    EXPECT_EQ(s.err(), "");
    const int next = s.connect();
    ASSERT_GE(next, 0);
    EXPECT_EQ(s.ask(next, 'L', ROOT), LISTING);
}

// Sends requests and reads no reply until neither direction takes more:
// the worker then waits to send a reply that is never read.
void send_until_nothing_moves(int fd) {
    std::string requests;
    for (int i = 0; i < 1000; i++) requests += frame('L', ROOT);
    for (int refusals = 0; refusals < 5;) {
        if (send(fd, requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) continue;
        ASSERT_EQ(errno, EAGAIN);
        refusals++;
        usleep(50000);
    }
}

// A client that takes no reply is closed once one has waited for the frame
// timeout, with one line saying so.
TEST(Deaf, ClientTakingNoReplyIsClosed) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--frame-timeout", "1"}));
    const int deaf = s.connect();
    ASSERT_GE(deaf, 0);
    send_until_nothing_moves(deaf);
    const std::string line = "server: a reply was not taken for 1 s; its connection is closed\n";
    EXPECT_EQ(s.err_after(line.size()), line);
    const int next = s.connect();
    ASSERT_GE(next, 0);
    EXPECT_EQ(s.ask(next, 'L', ROOT), LISTING);
}

// SIGTERM with clients that would hold any drain: idle ones, ones half way
// through a message, and one that sends request after request and never
// reads a reply. The server ends, with status 1, and none of them does
// anything; the frame and idle timeouts are far away.
TEST(Stop, SigtermEndsTheServerWhateverItsClientsDo) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--frame-timeout", "600", "--idle-timeout", "600"}));
    Child &server = s.servers[0];
    std::vector<int> holding;
    for (int i = 0; i < 10; i++) holding.push_back(s.connect());
    const std::vector<std::string> halves = {"L", head('L', 2).substr(0, 3), head('L', 2, "/")};
    for (size_t i = 0; i < halves.size(); i++) ASSERT_TRUE(send_all(holding[i], halves[i]));
    const int deaf = s.connect();
    ASSERT_GE(deaf, 0);
    send_until_nothing_moves(deaf);
    EXPECT_EQ(s.ask(holding[9], 'L', ROOT), LISTING);  // everyone is in service

    signal_child(server, SIGTERM);
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(s.err(), "server: signal 15 detected\n");
    EXPECT_FALSE(file_exists(s.sock()));
    for (const int fd : holding) EXPECT_EQ(read_frame(fd), "");
}

// Paths longer than 4,096 bytes are refused with ENTL before the volume is
// looked at: the bare "E" for the tools' five requests, the coded one for
// the mount's, and the reason on the server's standard error.
const std::string TOO_LONG_LINE = "Error Name Too Long (exceeding MAX_LEN_NAME)\n";
const std::string SLASHES_4097(4097, '/');  // "/" itself, one byte too long

struct LongPathCase {
    const char *name;
    char type;
    std::string body;
    std::string reply;
};

const std::string CODED_ENTL = frame('E', le32(uint32_t(-2)));

const LongPathCase long_path_cases[] = {
    {"mkdir", 'D', SLASHES_4097 + "\0"s, frame('E')},
    {"mkfile", 'F', SLASHES_4097 + "\0"s, frame('E')},
    {"list", 'L', SLASHES_4097 + "\0"s, frame('E')},
    {"read", 'R', read_body(0, SLASHES_4097, 10), frame('E')},
    {"write", 'W', SLASHES_4097 + "\0x\0"s, frame('E')},
    {"stat", 'S', SLASHES_4097 + "\0"s, CODED_ENTL},
    {"append", 'A', le32(0xFFFFFFFF) + SLASHES_4097 + "\0x"s, CODED_ENTL},
    {"range", 'G', le32(0) + le32(10) + SLASHES_4097 + "\0"s, CODED_ENTL},
};

class LongPath : public testing::TestWithParam<LongPathCase> {};

TEST_P(LongPath, IsRefusedWithEntl) {
    const LongPathCase &c = GetParam();
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, c.type, c.body), c.reply);
    EXPECT_EQ(s.err_after(TOO_LONG_LINE.size()), TOO_LONG_LINE);
}

INSTANTIATE_TEST_SUITE_P(Server, LongPath, testing::ValuesIn(long_path_cases), NamedCase{});

// 4,096 bytes are a path still; 16 MiB of "/." are not, and are refused at
// once instead of being walked under the volume lock.
TEST(LongPath, BoundaryAndSixteenMib) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', std::string(4096, '/') + "\0"s), LISTING);
    std::string dots;
    for (int i = 0; i < (8 << 20); i++) dots += "/.";
    EXPECT_EQ(s.ask(fd, 'L', dots + "\0"s), frame('E'));
    EXPECT_EQ(s.err_after(TOO_LONG_LINE.size()), TOO_LONG_LINE);
    EXPECT_EQ(s.ask(fd, 'L', ROOT), LISTING);
}

}  // namespace
