// Request bodies: the bytes the builders lay out, and what the parsers
// make of bodies a peer may send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "named.h"
#include "protocol.h"
#include "sockets.h"
#include "tavcom.h"
#include "wire.h"

using namespace std::string_literals;

namespace {

// build is a plain function pointer, so a case's lambda cannot capture anything and declares its
// own message.
struct BuildCase {
    const char *name;
    message_t (*build)();
    char type;
    std::string body;
};

message_t built(int r, message_t m) {
    EXPECT_EQ(r, 0);
    return m;
}

// The read body is start (4), a spare zero (1), "/abc" with its zero (5), data_len (4) and a last
// spare zero (1). In write_cut_at_zero the length stays 4 + 3 + 2 = 9, so zeros fill the places of
// the cut-off B and what follows it.
const BuildCase build_cases[] = {
    {"mkdir_a",
     [] { message_t m{}; return built(build_path_request(&m, 'D', "/a"), m); },
     'D', "\x2F\x61\x00"s},
    {"list_root",
     [] { message_t m{}; return built(build_path_request(&m, 'L', "/"), m); },
     'L', "/\0"s},
    {"read_start6_len5",
     [] { message_t m{}; return built(build_read_request(&m, "/abc", 6, 5), m); },
     'R', "\x06\x00\x00\x00" "\x00" "/abc" "\x00" "\x05\x00\x00\x00" "\x00"s},
    {"write_hello",
     [] {
         message_t m{};
         return built(build_write_request(&m, "/abc", "hello", 5), m);
     },
     'W', "/abc\0hello\0"s},
    // the data part ends at its first zero byte; the length stays n + m + 2
    {"write_cut_at_zero",
     [] {
         message_t m{};
         return built(build_write_request(&m, "/abc", "A\0B", 3), m);
     },
     'W', "/abc\0A\0\0\0"s},
};

struct Build : ::testing::TestWithParam<BuildCase> {};

TEST_P(Build, LaysOutTheBodyAndTravelsAsIs) {
    const BuildCase &c = GetParam();
    message_t m = c.build();
    ASSERT_NE(m.buffer, nullptr);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.length, c.body.size());
    EXPECT_EQ(std::string(m.buffer, m.length), c.body);
    Pair p;
    // The five extra bytes are the head: the type and a four-byte length. A successful send takes
    // the block over, so there is no free here. The few bytes fit the socket's buffer, which lets
    // one thread send first and read later.
    EXPECT_EQ(sendMessage(p.fd[0], &m), int(5 + c.body.size()));
    // Without this close read_to_end would never see the end of the stream and would block.
    p.close_end(0);
    EXPECT_EQ(read_to_end(p.fd[1]), frame(c.type, c.body));
}

INSTANTIATE_TEST_SUITE_P(Requests, Build, ::testing::ValuesIn(build_cases), NamedCase{});

TEST(Build, ReadExampleIsFifteenBytesOnTheWireAfterItsHead) {
    message_t m{};
    ASSERT_EQ(build_read_request(&m, "/abc", 6, 5), 0);
    EXPECT_EQ(m.length, 15u);
    free(m.buffer);
    ASSERT_EQ(build_write_request(&m, "/abc", "hello", 5), 0);
    // Four path bytes, five data bytes and a zero after each part.
    EXPECT_EQ(m.length, 11u);
    free(m.buffer);
}

// A body as a peer sends it, followed by bytes a careless parser would
// use: a zero and a whole data_len, all outside the body's length.
struct Received {
    message_t msg{};
    std::string bytes;
    Received(char type, const std::string &body) {
        // The tail would complete a cut request: with read_path_unterminated, a parser running
        // past the length would find the path's zero, then data_len 7, and accept.
        bytes = body + "\0\x07\x00\x00\x00\0"s;
        msg = {type, uint32_t(body.size()), bytes.data()};
        if (body.empty()) msg.buffer = nullptr;
    }
};

// One row type serves both requests: start is compared only for 'R' and data only for 'W'.
struct ParseCase {
    const char *name;
    char type;
    std::string body;
    int result;
    // what an accepted request holds
    int32_t start;
    std::string path;
    int32_t data_len;
    std::string data;
};

// Four bytes of a read are short, but with the fifth, the spare one, the path search begins and a
// missing zero is reported as unterminated. A data_len of -1 is refused while a start of -1 is
// accepted. Write data ends at its first zero or at the body's end, whichever comes first, so
// "A\0B\0" yields length 1 and "hello" without a zero yields 5.
const ParseCase parse_cases[] = {
    {"read_empty", 'R', "", REQ_SHORT, 0, "", 0, ""},
    {"read_only_start", 'R', "\x06\x00\x00\x00"s, REQ_SHORT, 0, "", 0, ""},
    {"read_head_without_path", 'R', "\x06\x00\x00\x00\x00"s, REQ_UNTERMINATED,
     0, "", 0, ""},
    {"read_path_unterminated", 'R', "\x06\x00\x00\x00\x00/abc"s,
     REQ_UNTERMINATED, 0, "", 0, ""},
    {"read_no_data_len", 'R', "\x06\x00\x00\x00\x00/abc\0"s, REQ_SHORT, 0, "",
     0, ""},
    {"read_data_len_short", 'R', "\x06\x00\x00\x00\x00/abc\0\x05\x00\x00"s,
     REQ_SHORT, 0, "", 0, ""},
    {"read_negative", 'R', "\x06\x00\x00\x00\x00/abc\0\xFF\xFF\xFF\xFF\0"s,
     REQ_NEGATIVE, 0, "", 0, ""},
    {"read_full", 'R', "\x06\x00\x00\x00\x00/abc\0\x05\x00\x00\x00\0"s, REQ_OK,
     6, "/abc", 5, ""},
    // data_len is found through the path's end; the last spare byte is not read
    {"read_without_last_spare", 'R',
     "\xFF\xFF\xFF\xFF\x00/x\0\x00\x00\x00\x00"s, REQ_OK, -1, "/x", 0, ""},
    {"write_empty", 'W', "", REQ_SHORT, 0, "", 0, ""},
    {"write_path_unterminated", 'W', "/abc", REQ_UNTERMINATED, 0, "", 0, ""},
    {"write_no_data", 'W', "/abc\0"s, REQ_OK, 0, "/abc", 0, ""},
    {"write_data", 'W', "/abc\0hello\0"s, REQ_OK, 0, "/abc", 5, "hello"},
    {"write_data_cut_at_zero", 'W', "/abc\0A\0B\0"s, REQ_OK, 0, "/abc", 1, "A"},
    {"write_data_to_body_end", 'W', "/abc\0hello"s, REQ_OK, 0, "/abc", 5,
     "hello"},
};

struct Parse : ::testing::TestWithParam<ParseCase> {};

TEST_P(Parse, ReadsOnlyTheBody) {
    const ParseCase &c = GetParam();
    Received in(c.type, c.body);
    if (c.type == 'R') {
        // The 42s are values no case expects, so a field left unset is noticed.
        read_request req{.start = 42, .path = nullptr, .data_len = 42};
        ASSERT_EQ(parse_read_request(&in.msg, &req), c.result);
        if (c.result != REQ_OK) return;
        EXPECT_EQ(req.start, c.start);
        EXPECT_STREQ(req.path, c.path.c_str());
        EXPECT_EQ(req.data_len, c.data_len);
        return;
    }
    write_request req{.path = nullptr, .data = nullptr, .data_len = 42};
    ASSERT_EQ(parse_write_request(&in.msg, &req), c.result);
    if (c.result != REQ_OK) return;
    EXPECT_STREQ(req.path, c.path.c_str());
    EXPECT_EQ(req.data_len, c.data_len);
    // Built from pointer and length because the data may run to the body's end with no zero behind
    // it.
    EXPECT_EQ(std::string(req.data, size_t(req.data_len)), c.data);
}

INSTANTIATE_TEST_SUITE_P(Bodies, Parse, ::testing::ValuesIn(parse_cases), NamedCase{});

TEST(Parse, TakesApartWhatTheBuildersLayOut) {
    message_t m{};
    // A negative start passes through builder and parser unchanged; judging it is left to whoever
    // uses the request.
    ASSERT_EQ(build_read_request(&m, "/dir/file", -3, 128), 0);
    read_request r{};
    ASSERT_EQ(parse_read_request(&m, &r), REQ_OK);
    EXPECT_EQ(r.start, -3);
    EXPECT_STREQ(r.path, "/dir/file");
    EXPECT_EQ(r.data_len, 128);
    // The block goes only after the last look at r.path, and the same holds for w below.
    free(m.buffer);
    ASSERT_EQ(build_write_request(&m, "/dir/file", "text", 4), 0);
    write_request w{};
    ASSERT_EQ(parse_write_request(&m, &w), REQ_OK);
    EXPECT_STREQ(w.path, "/dir/file");
    EXPECT_EQ(std::string(w.data, size_t(w.data_len)), "text");
    free(m.buffer);
}

}  // namespace
