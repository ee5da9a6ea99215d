// Replies longer than the piece a server holds at once ("G", "R" of a
// large count): exactly the bytes they always were, read and sent a piece
// at a time, and a client that asks for a large file and never reads costs
// the server a piece, not the file.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"
#include "image.h"
#include "le32.h"
#include "named.h"
#include "pattern.h"
#include "peer.h"
#include "preload.h"

namespace {

using namespace std::string_literals;

constexpr uint32_t PIECE = 1u << 20;  // what the server reads and holds at once

// Bytes without a zero among them, so that an "R" runs through all of them.
std::string text(uint32_t seed, size_t n) {
    std::string t = pattern(seed, n);
    for (char &c : t)
        if (c == '\0') c = 'z';
    return t;
}

// Makes the file path of the volume at image hold bytes, before any server
// opens it.
void put_file(const std::string &image, const std::string &path, const std::string &bytes) {
    Mounted m(image);
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(fat_open(m.fs, &m.ctrl, path.c_str()), 0);
    uint32_t appended = 0, end = 0;
    ASSERT_EQ(fat_append(m.fs, &m.ctrl, path.c_str(), FAT_AT_END, bytes.data(),
                         uint32_t(bytes.size()), &appended, &end),
              0);
    ASSERT_EQ(appended, bytes.size());
}

std::string range_request(uint32_t start, int32_t count, const std::string &path) {
    return le32(start) + le32(uint32_t(count)) + path + "\0"s;
}

// "/f": three pieces and five bytes, no zero; "/z": the same with a zero
// one piece and seven bytes in.
const std::string F = text(7, 3 * PIECE + 5);
const std::string Z = F.substr(0, PIECE + 7) + "\0"s + F.substr(PIECE + 8);

struct LongCase {
    const char *name;
    char type;
    const char *path;
    uint32_t start;
    int32_t count;
    std::string expected;  // the reply's body
};

const LongCase long_cases[] = {
    {"range_of_the_whole_file", 'G', "/f", 0, INT32_MAX, F},
    {"range_past_a_piece_and_one", 'G', "/f", 100, int32_t(2 * PIECE + 1),
     F.substr(100, 2 * PIECE + 1)},
    {"range_of_a_piece_and_one", 'G', "/f", 0, int32_t(PIECE + 1), F.substr(0, PIECE + 1)},
    {"range_of_the_last_bytes", 'G', "/f", 3 * PIECE - 2, INT32_MAX, F.substr(3 * PIECE - 2)},
    {"range_with_its_zero", 'G', "/z", 1, INT32_MAX, Z.substr(1)},
    {"text_of_the_whole_file", 'R', "/f", 0, INT32_MAX, F},
    {"text_up_to_its_zero", 'R', "/z", 0, INT32_MAX, Z.substr(0, PIECE + 7)},
    {"text_whose_zero_ends_the_first_piece", 'R', "/z", 7, INT32_MAX, Z.substr(7, PIECE)},
    {"text_of_a_count_short_of_its_zero", 'R', "/z", 3, int32_t(PIECE + 1),
     Z.substr(3, PIECE + 1)},
};

class LongReply : public testing::TestWithParam<LongCase> {};

// The reply of a large count is exactly what it always was, and the
// connection goes on after it.
TEST_P(LongReply, IsExactlyTheBytesOfTheRange) {
    const LongCase &c = GetParam();
    Served s(4096, 2048);
    put_file(s.image, "/f", F);
    put_file(s.image, "/z", Z);
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    const std::string body = c.type == 'G' ? range_request(c.start, c.count, c.path)
                                           : read_body(int32_t(c.start), c.path, c.count);
    const std::string reply = s.ask(fd, c.type, body);
    EXPECT_EQ(reply.size(), c.expected.size() + 5);
    EXPECT_TRUE(reply == frame('0', c.expected)) << "the reply's bytes differ";
    EXPECT_EQ(s.ask(fd, 'L', "/\0"s), frame('0', ".\t..\tf\tz"));
    EXPECT_EQ(s.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Server, LongReply, testing::ValuesIn(long_cases), NamedCase{});

// A piece that cannot be read after the head went out ends the connection:
// the client has the head and the pieces before it, never a wrong byte,
// and the server says why. The image's reads fail from the file's third
// piece on, which the reply reaches only after its head.
TEST(LongReply, PieceUnreadAfterTheHeadClosesTheConnection) {
    Served s(4096, 2048);
    put_file(s.image, "/f", F);
    const std::string img = read_file(s.image);
    const size_t at = img.find(F.substr(0, 4096));
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(img.compare(at, 2 * PIECE, F, 0, 2 * PIECE), 0);  // its first blocks in a row
    {
        const Preload failing(KILL_AT_LIBRARY,
                              {{"DVOL_READS_FAIL_FROM", std::to_string(at + 2 * PIECE)}});
        ASSERT_TRUE(s.start());
    }
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, frame('G', range_request(0, INT32_MAX, "/f"))));
    const std::string arrived = read_frame(fd);  // up to the end of the stream
    EXPECT_EQ(arrived.size(), 5 + 2 * PIECE);
    EXPECT_TRUE(arrived == frame('0', F).substr(0, 5 + 2 * PIECE)) << "the bytes differ";
    const std::string line =
        "server: a reply's bytes could not be read after its head went out; its connection is "
        "closed\n";
    EXPECT_EQ(s.err_after(line.size()), line);
}

// The server's resident memory, in KiB, from /proc.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Waits until the reply has begun to arrive: its first bytes are there.
bool reply_begun(int fd) {
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 60000) == 1;
}

class NeverRead : public testing::TestWithParam<char> {};

// Twenty clients ask for all of a 64 MiB file and read nothing: the server
// holds a piece for each, not the file (all of it, 1.3 GiB, before), and a
// new client is served meanwhile. The first reply, read at last, is whole.
TEST_P(NeverRead, TwentyReadsOfALargeFileCostAPieceEach) {
    const char type = GetParam();
    const std::string big = text(11, 64u << 20);
    Served s(4096, 17000);
    put_file(s.image, "/big", big);
    ASSERT_TRUE(s.start("server", {"--frame-timeout", "600"}));
    const std::string body = type == 'G' ? range_request(0, INT32_MAX, "/big")
                                         : read_body(0, "/big", INT32_MAX);
    std::vector<int> deaf;
    for (int i = 0; i < 20; i++) {
        deaf.push_back(s.connect());
        ASSERT_GE(deaf.back(), 0);
        ASSERT_TRUE(send_all(deaf.back(), frame(type, body)));
    }
    for (const int fd : deaf) ASSERT_TRUE(reply_begun(fd));
    const int next = s.connect();
    ASSERT_GE(next, 0);
    EXPECT_EQ(s.ask(next, 'L', "/\0"s), frame('0', ".\t..\tbig"));
    const long kib = resident_kib(s.servers[0].pid);
    EXPECT_GT(kib, 0);
    EXPECT_LT(kib, 200 * 1024) << "the server holds " << kib << " KiB";
    const std::string reply = read_frame(deaf[0]);
    EXPECT_EQ(reply.size(), big.size() + 5);
    EXPECT_TRUE(reply == frame('0', big)) << "the reply's bytes differ";
    EXPECT_EQ(s.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Server, NeverRead, testing::Values('G', 'R'),
                         [](const testing::TestParamInfo<char> &i) {
                             return i.param == 'G' ? std::string("range") : std::string("text");
                         });

}  // namespace
