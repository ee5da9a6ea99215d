// The mount's request and reply bodies ("S", "P", "A", "G", "I"): the bytes the
// builders lay out, and what the parsers make of bodies a peer may send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "le32.h"
#include "named.h"
#include "protocol.h"

using namespace std::string_literals;

namespace {

// A null buffer has to be caught here, since a std::string may not be made from a null pointer.
// The length is passed explicitly so that zeros inside a body survive the copy.
std::string body_of(const message_t &m) {
    return m.buffer == nullptr ? "" : std::string(m.buffer, m.length);
}

// Takes the built body and releases it.
std::string built(int r, message_t m) {
    // EXPECT rather than ASSERT, because ASSERT leaves by a bare return, which a function
    // returning a string cannot use.
    EXPECT_EQ(r, 0);
    std::string b = body_of(m);
    // m is a copy, so the caller's message still holds the freed pointer afterwards. The tests
    // build into it again before they next read or free its buffer.
    free(m.buffer);
    return b;
}

TEST(MountBuild, StatIsThePathBody) {
    message_t m{};
    ASSERT_EQ(build_path_request(&m, 'S', "/a"), 0);
    EXPECT_EQ(m.type, 'S');
    // The s suffix keeps the written zero, so three bytes are expected: "/", "a" and the zero that
    // ends the path.
    EXPECT_EQ(built(0, m), "/a\0"s);
}

TEST(MountBuild, AppendCarriesEveryByteOfItsData) {
    message_t m{};
    ASSERT_EQ(build_append_request(&m, "/abc", 5, "h\0\0i\xff", 5), 0);
    EXPECT_EQ(m.type, 'A');
    // Here n is 4 for "/abc" and m is 5 for the data. The other 5 are the four bytes of the offset
    // and the path's zero, so 4 + 5 + 5 = 14.
    EXPECT_EQ(m.length, 14u);  // n + m + 5
    EXPECT_EQ(built(0, m), "\x05\0\0\0/abc\0h\0\0i\xff"s);
    // With a length of 0 the data may be null. The body then stops at the path's zero, and
    // APPEND_AT_END goes out as four 0xff bytes in the offset's place.
    ASSERT_EQ(build_append_request(&m, "/f", APPEND_AT_END, nullptr, 0), 0);
    EXPECT_EQ(built(0, m), "\xff\xff\xff\xff/f\0"s);
}

TEST(MountBuild, RangeAndInfo) {
    message_t m{};
    ASSERT_EQ(build_range_request(&m, "/abc", 0x01020304, 128), 0);
    EXPECT_EQ(m.type, 'G');
    EXPECT_EQ(m.length, 13u);  // n + 9
    // Both integers come before the path, lowest byte first: 0x01020304 becomes 04 03 02 01, and
    // 128 becomes 80 00 00 00.
    EXPECT_EQ(built(0, m), "\x04\x03\x02\x01\x80\0\0\0/abc\0"s);
    ASSERT_EQ(build_info_request(&m), 0);
    EXPECT_EQ(m.type, 'I');
    EXPECT_EQ(m.length, 0u);
    EXPECT_EQ(m.buffer, nullptr);
}

TEST(MountBuild, RepliesHaveTheirFixedLayouts) {
    message_t m{};
    // Each field has a distinct value, so a swapped or misplaced one shows. The layout is packed
    // to 1 + 4 + 4 + 8 + 8 = 25 bytes, without the padding a struct in memory could have.
    const stat_reply s{.kinds = STAT_DIR | STAT_FILE, .entries = 7, .length = 0x10203,
                       .dir_id = 0x1122334455667788, .file_id = 0x10c};
    ASSERT_EQ(build_stat_reply(&m, &s), 0);
    EXPECT_EQ(m.type, '0');
    EXPECT_EQ(built(0, m), "\x03" "\x07\0\0\0" "\x03\x02\x01\0"
                           "\x88\x77\x66\x55\x44\x33\x22\x11" "\x0c\x01\0\0\0\0\0\0"s);
    // An end just below 2^32 must go out as an unsigned 32-bit value, fe ff ff ff.
    const append_reply a{.appended = 3, .end = 0xFFFFFFFE};
    ASSERT_EQ(build_append_reply(&m, &a), 0);
    EXPECT_EQ(built(0, m), "\x03\0\0\0\xfe\xff\xff\xff"s);
    const info_reply i{.block_size = 4096, .blocks = 65536, .free_blocks = 9};
    ASSERT_EQ(build_info_reply(&m, &i), 0);
    EXPECT_EQ(built(0, m), le32(4096) + le32(65536) + le32(9));
}

TEST(MountBuild, RefusalCarriesItsCode) {
    message_t m{};
    // The code travels as a signed 32-bit integer in two's complement: -5 is 0xfffffffb, lowest
    // byte first fb ff ff ff.
    ASSERT_EQ(build_refusal(&m, -5), 0);
    EXPECT_EQ(m.type, 'E');
    EXPECT_EQ(built(0, m), "\xfb\xff\xff\xff"s);
}

// A body as a peer sends it, with bytes behind it that a careless parser
// would take: a path's zero and more data.
struct Received {
    // msg.buffer points into bytes of the same object, so a Received must stay where it was made:
    // a copy's message would still point at the first object's string.
    message_t msg{};
    std::string bytes;
    Received(char type, const std::string &body) {
        bytes = body + "\0zz\0"s;
        // The length counts the body alone, not the tail. For the body "/abc" a parser that
        // ignored it would find the tail's zero and take the path as terminated.
        msg = {type, uint32_t(body.size()), bytes.data()};
        // An empty body comes with no buffer at all, so a parser has to look at the length before
        // it reads through the pointer.
        if (body.empty()) msg.buffer = nullptr;
    }
};

struct AppendCase {
    const char *name;
    std::string body;
    // The fields after this one are compared only when the result is REQ_OK; in refused rows they
    // are just fillers.
    int result;
    uint32_t at;
    std::string path;
    std::string data;
};

// The offset needs 4 bytes and the path at least one more, so 4 bytes alone are REQ_SHORT, while 4
// bytes and "/abc" without a zero are REQ_UNTERMINATED. Only the first zero after the offset ends
// the path: in "/f\0\0a\0" the data is the three bytes after it.
const AppendCase append_cases[] = {
    {"empty", "", REQ_SHORT, 0, "", ""},
    {"only_at", "\0\0\0\0"s, REQ_SHORT, 0, "", ""},
    {"at_cut_short", "\0\0\0"s, REQ_SHORT, 0, "", ""},
    {"path_unterminated", "\0\0\0\0/abc"s, REQ_UNTERMINATED, 0, "", ""},
    {"no_data", "\x02\0\0\0/abc\0"s, REQ_OK, 2, "/abc", ""},
    {"zero_bytes_are_data", "\xff\xff\xff\xff/f\0\0a\0"s, REQ_OK, APPEND_AT_END, "/f",
     "\0a\0"s},
};

class ParseAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(ParseAppend, ReadsOnlyTheBody) {
    const AppendCase &c = GetParam();
    Received in('A', c.body);
    // The 42s are values no row expects, so a field the parser failed to set would show up.
    append_request req{.at = 42, .path = nullptr, .data = nullptr, .data_len = 42};
    ASSERT_EQ(parse_append_request(&in.msg, &req), c.result);
    if (c.result != REQ_OK) return;
    EXPECT_EQ(req.at, c.at);
    EXPECT_STREQ(req.path, c.path.c_str());
    // Data has no terminator and may hold zeros, so it is compared by its length, unlike the path.
    EXPECT_EQ(std::string(req.data, req.data_len), c.data);
}

INSTANTIATE_TEST_SUITE_P(Bodies, ParseAppend, testing::ValuesIn(append_cases), NamedCase{});

struct RangeCase {
    const char *name;
    std::string body;
    int result;
    uint32_t start;
    int32_t data_len;
    std::string path;
};

// The two integers take 8 bytes, and a body with nothing behind them is REQ_SHORT. The start is
// unsigned, so 00 00 00 80 is 2^31 and accepted, but the count is signed, so ff ff ff ff is -1 and
// refused. A count of 0 is a valid request.
const RangeCase range_cases[] = {
    {"empty", "", REQ_SHORT, 0, 0, ""},
    {"only_the_integers", "\0\0\0\0\x05\0\0\0"s, REQ_SHORT, 0, 0, ""},
    {"path_unterminated", "\0\0\0\0\x05\0\0\0/abc"s, REQ_UNTERMINATED, 0, 0, ""},
    {"negative_count", "\0\0\0\0\xff\xff\xff\xff/abc\0"s, REQ_NEGATIVE, 0, 0, ""},
    {"past_2_GiB", "\0\0\0\x80\x05\0\0\0/abc\0"s, REQ_OK, 0x80000000u, 5, "/abc"},
    {"nothing_wanted", "\x01\0\0\0\0\0\0\0/\0"s, REQ_OK, 1, 0, "/"},
};

class ParseRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ParseRange, ReadsOnlyTheBody) {
    const RangeCase &c = GetParam();
    Received in('G', c.body);
    range_request req{.start = 42, .data_len = 42, .path = nullptr};
    ASSERT_EQ(parse_range_request(&in.msg, &req), c.result);
    if (c.result != REQ_OK) return;
    EXPECT_EQ(req.start, c.start);
    EXPECT_EQ(req.data_len, c.data_len);
    EXPECT_STREQ(req.path, c.path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Bodies, ParseRange, testing::ValuesIn(range_cases), NamedCase{});

TEST(MountParse, TakesApartWhatTheBuildersLayOut) {
    message_t m{};
    ASSERT_EQ(build_append_request(&m, "/dir/file", 9, "a\0b", 3), 0);
    append_request a{};
    ASSERT_EQ(parse_append_request(&m, &a), REQ_OK);
    EXPECT_EQ(a.at, 9u);
    EXPECT_STREQ(a.path, "/dir/file");
    EXPECT_EQ(std::string(a.data, a.data_len), "a\0b"s);
    // Freed only after the comparisons, as the parsed request holds bare pointers that may lead
    // into this buffer, and before m is built into again, which would otherwise lose the block.
    free(m.buffer);
    // Start and count together pass 2^32, yet the parser still answers REQ_OK: it hands both on as
    // sent and leaves any check against a file's real length to its caller.
    ASSERT_EQ(build_range_request(&m, "/dir/file", 0xFFFFFFF0u, 1 << 20), 0);
    range_request g{};
    ASSERT_EQ(parse_range_request(&m, &g), REQ_OK);
    EXPECT_EQ(g.start, 0xFFFFFFF0u);
    EXPECT_EQ(g.data_len, 1 << 20);
    EXPECT_STREQ(g.path, "/dir/file");
    free(m.buffer);
}

// A reply parses only as a "0" of exactly its layout's length.
struct ReplyCase {
    const char *name;
    char type;
    std::string body;
    // At most one flag is true in a row. The bodies carry no mark of their kind, so only the
    // lengths tell them apart: 25 bytes for stat, 8 for append, 12 for info.
    bool stat_ok, append_ok, info_ok;
};

// A refusal's code is read only from an "E" of exactly 4 bytes.
TEST(MountParse, RefusalOnlyFromACodedE) {
    int32_t code = 42;
    Received coded('E', "\xf9\xff\xff\xff"s);
    ASSERT_EQ(parse_refusal(&coded.msg, &code), REQ_OK);
    EXPECT_EQ(code, -7);
    // Set back so that the last check proves that none of the three refused messages below touched
    // the code: one too short, one of the wrong type, one too long.
    code = 42;
    Received bare('E', "");
    EXPECT_EQ(parse_refusal(&bare.msg, &code), REQ_SHORT);
    Received done('0', "\xf9\xff\xff\xff"s);
    EXPECT_EQ(parse_refusal(&done.msg, &code), REQ_SHORT);
    Received longer('E', "\xf9\xff\xff\xff\0"s);
    EXPECT_EQ(parse_refusal(&longer.msg, &code), REQ_SHORT);
    EXPECT_EQ(code, 42);
}

// The first body is 1 + 4 + 4 bytes and 16 of ids, the full 25. The rows of 24 and 26 bytes fix
// that length from both sides, and the "E" of 25 bytes shows that the right length does not make
// up for the wrong type.
const ReplyCase reply_cases[] = {
    {"stat", '0', "\x02\0\0\0\0\x05\0\0\0"s + std::string(16, '\x01'), true, false, false},
    {"stat_without_its_ids", '0', "\x02\0\0\0\0\x05\0\0\0"s, false, false, false},
    {"append", '0', "\x01\0\0\0\x02\0\0\0"s, false, true, false},
    {"info", '0', std::string(12, '\x01'), false, false, true},
    {"refused", 'E', "", false, false, false},
    {"refused_with_a_stat_s_bytes", 'E', std::string(25, '\0'), false, false, false},
    {"empty_done", '0', "", false, false, false},
    {"one_byte_too_many", '0', std::string(26, '\0'), false, false, false},
    {"one_byte_too_few", '0', std::string(24, '\0'), false, false, false},
};

class ParseReply : public testing::TestWithParam<ReplyCase> {};

// Each body goes through all three parsers. Only success or refusal is compared, so the rows do
// not pin down which code a refusal gives.
TEST_P(ParseReply, OnlyItsOwnLayout) {
    const ReplyCase &c = GetParam();
    Received in(c.type, c.body);
    stat_reply s{};
    append_reply a{};
    info_reply i{};
    EXPECT_EQ(parse_stat_reply(&in.msg, &s) == REQ_OK, c.stat_ok);
    EXPECT_EQ(parse_append_reply(&in.msg, &a) == REQ_OK, c.append_ok);
    EXPECT_EQ(parse_info_reply(&in.msg, &i) == REQ_OK, c.info_ok);
}

INSTANTIATE_TEST_SUITE_P(Replies, ParseReply, testing::ValuesIn(reply_cases), NamedCase{});

TEST(MountParse, RepliesComeBackAsBuilt) {
    message_t m{};
    // The extremes catch narrowing: a length read as signed would not come back as 0xFFFFFFFF, and
    // an id cut to 32 bits would come back as 1.
    const stat_reply s{.kinds = STAT_FILE, .entries = 0, .length = 0xFFFFFFFF, .dir_id = 0,
                       .file_id = 0xFFFFFFFF00000001};
    ASSERT_EQ(build_stat_reply(&m, &s), 0);
    stat_reply s2{};
    ASSERT_EQ(parse_stat_reply(&m, &s2), REQ_OK);
    EXPECT_EQ(s2.kinds, STAT_FILE);
    EXPECT_EQ(s2.length, 0xFFFFFFFFu);
    EXPECT_EQ(s2.dir_id, 0u);
    EXPECT_EQ(s2.file_id, 0xFFFFFFFF00000001u);
    free(m.buffer);
    const info_reply i{.block_size = 128, .blocks = 7, .free_blocks = 6};
    ASSERT_EQ(build_info_reply(&m, &i), 0);
    info_reply i2{};
    ASSERT_EQ(parse_info_reply(&m, &i2), REQ_OK);
    EXPECT_EQ(i2.block_size, 128);
    EXPECT_EQ(i2.blocks, 7u);
    EXPECT_EQ(i2.free_blocks, 6u);
    free(m.buffer);
}

// ---- "P": entries of kind(1), length(4), id(8), name, 0 ----

TEST(MountNodes, BuiltEntryAfterEntry) {
    message_t m{};
    ASSERT_EQ(build_path_request(&m, 'P', "/a"), 0);
    EXPECT_EQ(m.type, 'P');
    EXPECT_EQ(built(0, m), "/a\0"s);
    const std::vector<node_entry> nodes = {
        {.kind = STAT_DIR, .length = 3, .id = 0x10c, .name = "."},
        {.kind = STAT_FILE, .length = 0x01020304, .id = 0x0102030405060708, .name = "f"},
        // a zero inside a name would end it early on the wire: cut there
        {.kind = STAT_FILE, .length = 0, .id = 0, .name = "ab\0c"s},
    };
    ASSERT_EQ(build_nodes_reply(&m, nodes), 0);
    EXPECT_EQ(m.type, '0');
    // Entries follow each other with no count and no separator; the zero after a name is what ends
    // an entry. The first takes 1 + 4 + 8 + 2 = 15 bytes, the second 15, and the third 16 with its
    // name cut to "ab".
    EXPECT_EQ(built(0, m), "\x01" "\x03\0\0\0" "\x0c\x01\0\0\0\0\0\0" ".\0"
                           "\x02" "\x04\x03\x02\x01" "\x08\x07\x06\x05\x04\x03\x02\x01" "f\0"
                           "\x02" "\0\0\0\0" "\0\0\0\0\0\0\0\0" "ab\0"s);
    // An empty list is a valid reply with an empty body, which nodes_cases reads back as
    // "no_entries".
    ASSERT_EQ(build_nodes_reply(&m, {}), 0);
    EXPECT_EQ(m.length, 0u);
    free(m.buffer);
}

struct NodesCase {
    const char *name;
    char type;
    std::string body;
    int result;
    std::string listed;  // kind:length:id:name of each entry, space-joined
};

// ids of 8 bytes: I1 is 1, I2 is 2^64 - 1
const std::string I1 = "\x01\0\0\0\0\0\0\0"s;
// Has to stand above the tables that use it: objects in one file are initialized in the order they
// are written.
const std::string I2(8, '\xff');

// An entry has 13 fixed bytes before its name. A body ending within them or right after them is
// REQ_SHORT; one that has begun a name but lacks its zero is REQ_UNTERMINATED. One bad entry
// refuses the whole body, even after a good one. Kinds are not checked, so 0 comes through, and a
// name may be empty.
const NodesCase nodes_cases[] = {
    {"no_entries", '0', "", REQ_OK, ""},
    {"one_directory", '0', "\x01\x02\0\0\0"s + I1 + ".\0"s, REQ_OK, "1:2:1:."},
    {"a_dir_and_a_file_of_one_name", '0',
     "\x01\x03\0\0\0"s + I1 + "x\0\x02\xff\xff\xff\xff"s + I2 + "x\0"s, REQ_OK,
     "1:3:1:x 2:4294967295:18446744073709551615:x"},
    {"kind_unknown_kept", '0', "\x00\x28\0\0\0"s + I1 + "bad\0"s, REQ_OK, "0:40:1:bad"},
    {"empty_name", '0', "\x02\0\0\0\0"s + I1 + "\0"s, REQ_OK, "2:0:1:"},
    {"cut_in_the_length", '0', "\x01\x02\0"s, REQ_SHORT, ""},
    {"cut_in_the_id", '0', "\x01\x02\0\0\0\x01\0\0"s, REQ_SHORT, ""},
    {"no_name_at_all", '0', "\x01\x02\0\0\0"s + I1, REQ_SHORT, ""},
    // an entry of the older layout, without its id, is cut short
    {"without_an_id", '0', "\x01\x02\0\0\0.\0"s, REQ_SHORT, ""},
    // the zero after a received body is not part of it
    {"last_name_unterminated", '0', "\x01\x02\0\0\0"s + I1 + ".\0\x02\0\0\0\0"s + I1 + "f"s,
     REQ_UNTERMINATED, ""},
    {"refused", 'E', "\xfb\xff\xff\xff"s, REQ_SHORT, ""},
};

class ParseNodes : public testing::TestWithParam<NodesCase> {};

TEST_P(ParseNodes, ReadsOnlyTheBody) {
    const NodesCase &c = GetParam();
    Received in(c.type, c.body);
    // The entry already there tests both outcomes: a good body must replace it, not add to it, so
    // "no_entries" lists nothing, and a refused one must leave it alone.
    std::vector<node_entry> nodes = {{.kind = 9, .length = 9, .id = 9, .name = "kept"}};
    ASSERT_EQ(parse_nodes_reply(&in.msg, &nodes), c.result);
    std::string listed;
    for (const node_entry &n : nodes)
        listed += (listed.empty() ? "" : " ") + std::to_string(n.kind) + ":" +
                  std::to_string(n.length) + ":" + std::to_string(n.id) + ":" + n.name;
    // a refused body leaves what was there
    EXPECT_EQ(listed, c.result == REQ_OK ? c.listed : "9:9:9:kept");
}

INSTANTIATE_TEST_SUITE_P(Replies, ParseNodes, testing::ValuesIn(nodes_cases), NamedCase{});

// ---- The watch's "N": notices of kind(1), id(8), value(4), child(8), name, 0 ----

TEST(WatchNotices, BuiltNoticeAfterNotice) {
    message_t m{};
    const std::vector<notice> notices = {
        {.kind = NOTICE_NAMED, .id = 0x10c, .value = STAT_DIR, .child = 0x0102030405060708,
         .name = "ab"},
        {.kind = NOTICE_GREW, .id = 0x20c, .value = 0x01020304, .child = 0, .name = ""},
        // a zero inside a name would end it early on the wire: cut there
        {.kind = NOTICE_NAMED, .id = 1, .value = STAT_FILE, .child = 2, .name = "x\0y"s},
    };
    ASSERT_EQ(build_notices(&m, notices), 0);
    EXPECT_EQ(m.type, 'N');
    // The literal is split before "ab" because a hex escape takes every hex digit that follows:
    // "\x01ab" would be read as one escape. The s at the end applies to the joined whole.
    EXPECT_EQ(built(0, m), "n" "\x0c\x01\0\0\0\0\0\0" "\x01\0\0\0" "\x08\x07\x06\x05\x04\x03\x02\x01" "ab\0"
                           "g" "\x0c\x02\0\0\0\0\0\0" "\x04\x03\x02\x01" "\0\0\0\0\0\0\0\0" "\0"
                           "n" "\x01\0\0\0\0\0\0\0" "\x02\0\0\0" "\x02\0\0\0\0\0\0\0" "x\0"s);
    // With nothing to tell, the message still has the type "N", which is all that sets it apart
    // from other empty messages.
    ASSERT_EQ(build_notices(&m, {}), 0);
    EXPECT_EQ(m.type, 'N');
    EXPECT_EQ(m.length, 0u);
    free(m.buffer);
}

struct NoticesCase {
    const char *name;
    char type;
    std::string body;
    int result;
    std::string told;  // kind:id:value:child:name of each notice, space-joined
};

const std::string V1 = "\x01\0\0\0"s;

// Kinds are letters on the wire and print as their character codes, 103 for "g" and 110 for "n". A
// notice has 1 + 8 + 4 + 8 = 21 fixed bytes before its name, and a body that stops there is
// REQ_SHORT. An empty "N" is valid but an empty "O" is not, so the type counts even when there are
// no bytes to read.
const NoticesCase notices_cases[] = {
    {"none", 'N', "", REQ_OK, ""},
    {"grew", 'N', "g"s + I1 + "\x07\0\0\0"s + std::string(8, '\0') + "\0"s, REQ_OK, "103:1:7:0:"},
    {"named_then_grew", 'N', "n"s + I2 + V1 + I1 + "abcdefgh\0"s + "g"s + I1 + V1 + I1 + "\0"s,
     REQ_OK, "110:18446744073709551615:1:1:abcdefgh 103:1:1:1:"},
    {"cut_in_the_id", 'N', "n\x01\0\0"s, REQ_SHORT, ""},
    {"cut_in_the_child", 'N', "n"s + I1 + V1 + "\x01\0"s, REQ_SHORT, ""},
    {"no_name_at_all", 'N', "n"s + I1 + V1 + I1, REQ_SHORT, ""},
    // the zero after a received body is not part of it
    {"last_name_unterminated", 'N', "g"s + I1 + V1 + I1 + "\0"s + "n"s + I1 + V1 + I1 + "a"s,
     REQ_UNTERMINATED, ""},
    {"not_notices", '0', "g"s + I1 + V1 + I1 + "\0"s, REQ_SHORT, ""},
    {"overflow", 'O', "", REQ_SHORT, ""},
};

class ParseNotices : public testing::TestWithParam<NoticesCase> {};

TEST_P(ParseNotices, ReadsOnlyTheBody) {
    const NoticesCase &c = GetParam();
    Received in(c.type, c.body);
    std::vector<notice> notices = {{.kind = 9, .id = 9, .value = 9, .child = 9, .name = "kept"}};
    // As with the entries of a listing, the vector is replaced on success and untouched on
    // refusal, even when an earlier notice in the body was whole.
    ASSERT_EQ(parse_notices(&in.msg, &notices), c.result);
    std::string told;
    for (const notice &n : notices)
        told += (told.empty() ? "" : " ") + std::to_string(n.kind) + ":" + std::to_string(n.id) +
                ":" + std::to_string(n.value) + ":" + std::to_string(n.child) + ":" + n.name;
    // a refused body leaves what was there
    EXPECT_EQ(told, c.result == REQ_OK ? c.told : "9:9:9:9:kept");
}

INSTANTIATE_TEST_SUITE_P(Messages, ParseNotices, testing::ValuesIn(notices_cases), NamedCase{});

TEST(WatchNotices, TakenApartAsBuilt) {
    const std::vector<notice> sent = {
        {.kind = NOTICE_GREW, .id = 77, .value = 0xFFFFFFFF, .child = 0, .name = ""},
        {.kind = NOTICE_NAMED, .id = 5, .value = STAT_FILE, .child = 99, .name = "f1"}};
    message_t m{};
    ASSERT_EQ(build_notices(&m, sent), 0);
    std::vector<notice> got;
    ASSERT_EQ(parse_notices(&m, &got), REQ_OK);
    // Can be freed before the comparisons because each parsed notice owns its name as a string,
    // unlike the requests above with their bare pointers.
    free(m.buffer);
    // ASSERT, so that the loop does not index past the end when fewer notices came back.
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(got[i].kind, sent[i].kind);
        EXPECT_EQ(got[i].id, sent[i].id);
        EXPECT_EQ(got[i].value, sent[i].value);
        EXPECT_EQ(got[i].child, sent[i].child);
        EXPECT_EQ(got[i].name, sent[i].name);
    }
}

}  // namespace
