// The mount's requests over a raw socket ("S", "P", "A", "G", "I"): the exact
// reply bytes, what the server writes on its standard error for each, and
// the image after them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fat.h"
#include "image.h"
#include "le32.h"
#include "named.h"
#include "peer.h"

namespace {

using namespace std::string_literals;

std::string path_body(const std::string &path) { return path + "\0"s; }

std::string append_body(uint32_t at, const std::string &path, const std::string &data) {
    return le32(at) + path + "\0"s + data;
}

std::string range_body(uint32_t start, int32_t len, const std::string &path) {
    return le32(start) + le32(uint32_t(len)) + path + "\0"s;
}

// A node's id on a volume of 128-byte blocks: the image offset of the
// slot-th entry of block (a directory's is its "." entry, slot 0).
uint64_t id_at(uint32_t num_block, uint32_t block, uint32_t slot) {
    return blk_base_for(num_block) + uint64_t{block} * 128 + uint64_t{slot} * ENTRY_SIZE;
}
uint64_t id64(uint32_t block, uint32_t slot) { return id_at(64, block, slot); }

std::string stat_reply(char kinds, uint32_t entries, uint32_t length, uint64_t dir_id,
                       uint64_t file_id) {
    return frame('0', std::string(1, kinds) + le32(entries) + le32(length) + le64(dir_id) +
                          le64(file_id));
}

std::string append_reply(uint32_t appended, uint32_t end) {
    return frame('0', le32(appended) + le32(end));
}

std::string info_reply(uint32_t block_size, uint32_t blocks, uint32_t free_blocks) {
    return frame('0', le32(block_size) + le32(blocks) + le32(free_blocks));
}

// One entry of a "P" reply: kind, length (entries or bytes), id, name, 0.
std::string node(char kind, uint32_t length, uint64_t id, const std::string &name) {
    return std::string(1, kind) + le32(length) + le64(id) + name + "\0"s;
}

// "E" with the result code
std::string refused(int code) { return frame('E', le32(uint32_t(code))); }

constexpr uint32_t AT_END = 0xFFFFFFFF;
const std::string NO_SUCH = "Error No Such File or Directory \n";

struct Exchange {
    char type;
    std::string body;
    std::string reply;   // every byte of it on the socket
    std::string logged;  // what the server adds to its standard error
};

// One conversation on a volume of 64 blocks of 128 bytes, in order: the
// root in block 0, /a in block 1, the file /a/f the third entry of /a and
// the file /a the fourth of the root.
const std::vector<Exchange> CONVERSATION = {
    {'D', path_body("/a"), frame('0'), ""},
    {'F', path_body("/a/f"), frame('0'), ""},
    {'S', path_body("/"), stat_reply(1, 3, 0, id64(0, 0), 0), ""},
    {'S', path_body("/a"), stat_reply(1, 3, 0, id64(1, 0), 0), ""},
    {'S', path_body("/a/f"), stat_reply(2, 0, 0, 0, id64(1, 2)), ""},
    // the same nodes by other ways: one id each
    {'S', path_body("/a/."), stat_reply(1, 3, 0, id64(1, 0), 0), ""},
    {'S', path_body("/a/.."), stat_reply(1, 3, 0, id64(0, 0), 0), ""},
    {'S', path_body("//a/../a//f"), stat_reply(2, 0, 0, 0, id64(1, 2)), ""},
    {'A', append_body(0, "/a/f", "h\0llo"s), append_reply(5, 5), ""},
    {'S', path_body("/a/f"), stat_reply(2, 0, 5, 0, id64(1, 2)), ""},
    // a listing with kinds, lengths and ids: ".." is the root, of 3 entries
    {'P', path_body("/a"),
     frame('0', node(1, 3, id64(1, 0), ".") + node(1, 3, id64(0, 0), "..") +
                    node(2, 5, id64(1, 2), "f")),
     ""},
    {'G', range_body(0, 100, "/a/f"), frame('0', "h\0llo"s), ""},
    {'G', range_body(1, 2, "/a/f"), frame('0', "\0l"s), ""},
    {'G', range_body(5, 5, "/a/f"), frame('0'), ""},
    {'G', range_body(0, 0, "/a/f"), frame('0'), ""},
    {'G', range_body(0, 5, "/a/nofile"), refused(ENSFD), NO_SUCH},
    // an append meant for another end changes nothing and says where it is
    {'A', append_body(3, "/a/f", "x"), append_reply(0, 5), ""},
    {'A', append_body(AT_END, "/a/f", "\0"s), append_reply(1, 6), ""},
    {'A', append_body(AT_END, "/a/f", ""), append_reply(0, 6), ""},
    {'A', append_body(AT_END, "/a", "x"), refused(ENSFD), NO_SUCH},
    {'A', append_body(AT_END, "/", "x"), refused(EFDAE), "Error File/Directory Already Exists \n"},
    // "W" and "R" still stop at a zero byte
    {'R', "\0\0\0\0\0/a/f\0\x10\0\0\0\0"s, frame('0', "h"), ""},
    // a directory and a file of one name
    {'F', path_body("/a"), frame('0'), ""},
    {'S', path_body("/a"), stat_reply(3, 3, 0, id64(1, 0), id64(0, 3)), ""},
    // a miss of a look is a question answered: nothing on standard error
    {'S', path_body("/nothing"), refused(ENSFD), ""},
    {'P', path_body("/"),
     frame('0', node(1, 4, id64(0, 0), ".") + node(1, 4, id64(0, 0), "..") +
                    node(1, 3, id64(1, 0), "a") + node(2, 0, id64(0, 3), "a")),
     ""},
    {'P', path_body("/nothing"), refused(ENSFD), ""},
    {'P', path_body("/a/f"), refused(ENSFD), ""},
    {'P', path_body("/ninechars"), refused(ENTL), "Error Name Too Long (exceeding MAX_LEN_NAME)\n"},
    {'P', "", refused(EBADARG), ""},
    {'P', path_body("a"), refused(EBADARG), ""},
    {'S', path_body("/ninechars"), refused(ENTL), "Error Name Too Long (exceeding MAX_LEN_NAME)\n"},
    {'S', "", refused(EBADARG), ""},
    {'S', path_body("a"), refused(EBADARG), ""},
    // blocks 0 (the root), 1 (/a) and 2 (/a/f) are taken
    {'I', "", info_reply(128, 64, 61), ""},
    {'I', "ignored", info_reply(128, 64, 61), ""},
    // a sync: everything acknowledged is durable
    {'Y', "", frame('0'), ""},
    {'Y', "ignored", frame('0'), ""},
    // any other type is still its own reply
    {'X', "abc", frame('X', "abc"), ""},
    {'s', "abc", frame('s', "abc"), ""},
};

TEST(MountRequests, ConversationOfEveryType) {
    Served s(128, 64);
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    std::string logged;
    for (size_t i = 0; i < CONVERSATION.size(); i++) {
        const Exchange &e = CONVERSATION[i];
        EXPECT_EQ(s.ask(fd, e.type, e.body), e.reply) << "exchange " << i;
        logged += e.logged;
        EXPECT_EQ(s.err(), logged) << "exchange " << i;
    }
    // the bytes are in the image while the server runs
    Mounted m(s.image);
    ASSERT_TRUE(m.ok());
    std::string back(16, 'x');
    EXPECT_EQ(fat_read(m.fs, &m.ctrl, "/a/f", 0, 16, back.data()), 6);
    EXPECT_EQ(back.substr(0, 6), "h\0llo\0"s);
}

// A volume with room for less than an append: what fits is acknowledged,
// the next append is refused, and the image does not change after it.
TEST(MountRequests, AppendOnAFullingVolume) {
    Served s(128, 8);
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.ask(fd, 'F', path_body("/f")), frame('0'));
    const std::string data(1000, '\0');
    EXPECT_EQ(s.ask(fd, 'A', append_body(0, "/f", data)), append_reply(7 * 128, 7 * 128));
    EXPECT_EQ(s.ask(fd, 'I', ""), info_reply(128, 8, 0));
    const std::string full = read_file(s.image);
    EXPECT_EQ(s.ask(fd, 'A', append_body(AT_END, "/f", "x")), refused(ENMSD));
    EXPECT_EQ(s.err(), "Error No More Space on Device \n");
    EXPECT_EQ(read_file(s.image), full);
    EXPECT_EQ(s.ask(fd, 'S', path_body("/f")), stat_reply(2, 0, 7 * 128, 0, id_at(8, 0, 2)));
}

struct Malformed {
    const char *name;
    char type;
    std::string body;
};

class MalformedMountRequest : public testing::TestWithParam<Malformed> {};

// Refused with EBADARG, nothing said, the image untouched, and the
// connection still served.
TEST_P(MalformedMountRequest, IsRefusedAndChangesNothing) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.ask(fd, 'F', path_body("/f")), frame('0'));
    ASSERT_EQ(s.ask(fd, 'A', append_body(0, "/f", "hello")), append_reply(5, 5));
    const std::string before = read_file(s.image);

    EXPECT_EQ(s.ask(fd, GetParam().type, GetParam().body), refused(EBADARG));
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(read_file(s.image), before);
    EXPECT_EQ(s.ask(fd, 'G', range_body(0, 10, "/f")), frame('0', "hello"));
}

INSTANTIATE_TEST_SUITE_P(
    Server, MalformedMountRequest,
    testing::Values(Malformed{"append_empty", 'A', ""},
                    Malformed{"append_at_cut_short", 'A', "\0\0\0"s},
                    Malformed{"append_without_path", 'A', "\0\0\0\0"s},
                    // the zero after a received body is not part of it
                    Malformed{"append_path_runs_to_the_end", 'A', "\x05\0\0\0/f"s},
                    Malformed{"range_empty", 'G', ""},
                    Malformed{"range_without_path", 'G', "\0\0\0\0\x05\0\0\0"s},
                    Malformed{"range_path_runs_to_the_end", 'G', "\0\0\0\0\x05\0\0\0/f"s},
                    Malformed{"range_negative_count", 'G', range_body(0, -1, "/f")}),
    NamedCase{});

}  // namespace
