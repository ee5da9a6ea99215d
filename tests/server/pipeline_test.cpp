// Requests a raw peer sends back to back, or in odd pieces, or with bodies
// larger than what the server reads at once: each is answered, in order,
// byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "le32.h"
#include "named.h"
#include "pattern.h"
#include "peer.h"

namespace {

using namespace std::string_literals;

// Larger than the connection's inbox (4 KiB), so that its body is read
// partly from it and partly straight into the body.
const std::string data = pattern(5, 10000);

struct PipelineCase {
    const char *name;
    std::string sent;  // in one write
    std::vector<std::string> replies;
};

const PipelineCase pipeline_cases[] = {
    {"two", frame('D', "/a\0"s) + frame('L', "/\0"s), {frame('0'), frame('0', ".\t..\ta")}},
    {"three_one_refused",
     frame('F', "/f\0"s) + frame('F', "/f\0"s) + frame('L', "/\0"s),
     {frame('0'), frame('E'), frame('0', ".\t..\tf")}},
    {"large_body_between_two",
     frame('F', "/f\0"s) + frame('A', le32(0xFFFFFFFF) + "/f\0"s + data) +
         frame('G', le32(0) + le32(uint32_t(data.size())) + "/f\0"s),
     {frame('0'), frame('0', le32(uint32_t(data.size())) + le32(uint32_t(data.size()))),
      frame('0', data)}},
    {"unknown_type_echoed_between", frame('X', "abc") + frame('I') + frame('X'),
     {frame('X', "abc"), frame('0', le32(1024) + le32(256) + le32(255)), frame('X')}},
};

class Pipelined : public testing::TestWithParam<PipelineCase> {};

TEST_P(Pipelined, EveryRequestIsAnsweredInOrder) {
    const PipelineCase &c = GetParam();
    Served s(1024, 256);
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.sent));
    for (const std::string &reply : c.replies) EXPECT_TRUE(read_frame(fd) == reply);
    EXPECT_EQ(s.ask(fd, 'X', "next"), frame('X', "next"));
    EXPECT_EQ(s.err(), c.name == std::string("three_one_refused")
                           ? "Error File/Directory Already Exists \n"
                           : "");
}

INSTANTIATE_TEST_SUITE_P(Server, Pipelined, testing::ValuesIn(pipeline_cases), NamedCase{});

// A request in pieces, each waited on before the next is sent: no reply
// before the last piece, then exactly one, and the next request after it
// in the same piece is answered as well.
TEST(Pipelined, RequestInOddPieces) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    const std::vector<std::string> pieces = {"D", "\x03\x00"s, "\x00\x00/b"s,
                                             "\x00L\x02\x00\x00"s, "\x00/"s, "\x00"s};
    for (size_t i = 0; i + 1 < pieces.size(); i++) {
        ASSERT_TRUE(send_all(fd, pieces[i]));
        if (i < 3) {
            EXPECT_FALSE(readable_soon(fd)) << "piece " << i;
        }
    }
    EXPECT_EQ(read_frame(fd), frame('0'));
    EXPECT_FALSE(readable_soon(fd));
    ASSERT_TRUE(send_all(fd, pieces.back()));
    EXPECT_EQ(read_frame(fd), frame('0', ".\t..\tb"));
}

}  // namespace
