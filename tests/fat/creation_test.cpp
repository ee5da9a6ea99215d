// fat_open and fat_mkdir: the bytes they write, where entries go, when
// blocks are taken, and what a refused creation leaves behind (nothing).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "blocks.h"
#include "creation.h"
#include "volume.h"

namespace {

constexpr uint32_t DOT_LEN = 16;  // offset of len inside an entry

class FreshVolume : public testing::TestWithParam<int> {};

TEST_P(FreshVolume, NewFileAndDirectoriesWriteExactlyTheirEntries) {
    const int bs = GetParam();
    Volume v(bs, 10);
    const uint64_t root = 12 + 4 * 10, b1 = root + bs, b2 = root + 2 * bs;
    std::string want = v.bytes();
    ASSERT_EQ(want.size(), 12 + 10 * (uint64_t(bs) + 4));

    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/file1"), 0);
    put_entry(want, root + 40, make_entry("file1", FILE_ENTRY, 0, 0));
    put_u32(want, root + DOT_LEN, 60);
    EXPECT_EQ(v.bytes(), want);

    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d1"), 0);
    put_entry(want, root + 60, make_entry("d1", SUB_ENTRY, 1, 40));
    put_u32(want, root + DOT_LEN, 80);
    put_entry(want, b1, make_entry(".", SUB_ENTRY, 1, 40));
    put_entry(want, b1 + 20, make_entry("..", SUB_ENTRY, 0, 40));
    put_u32(want, 12 + 4 * 1, FAT_EOC);
    EXPECT_EQ(v.bytes(), want);

    // the entry for d1 in the root keeps len 40; d1's own "." grows
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d1/d2"), 0);
    put_entry(want, b1 + 40, make_entry("d2", SUB_ENTRY, 2, 40));
    put_u32(want, b1 + DOT_LEN, 60);
    put_entry(want, b2, make_entry(".", SUB_ENTRY, 2, 40));
    put_entry(want, b2 + 20, make_entry("..", SUB_ENTRY, 1, 40));
    put_u32(want, 12 + 4 * 2, FAT_EOC);
    EXPECT_EQ(v.bytes(), want);

    // eight characters fill the name; the ninth byte stays zero
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/d1/abcdefgh"), 0);
    put_entry(want, b1 + 60, make_entry("abcdefgh", FILE_ENTRY, 0, 0));
    put_u32(want, b1 + DOT_LEN, 80);
    EXPECT_EQ(v.bytes(), want);
    EXPECT_EQ(v.bytes().size(), 12 + 10 * (uint64_t(bs) + 4));
    EXPECT_TRUE(v.fat_on_disk());
}

// MAX_ENTRY entries in the first block, one fewer in each further block;
// a block is taken only when an entry is added to a full last block.
TEST_P(FreshVolume, EntriesFillBlocksByTheBlockRule) {
    const int bs = GetParam();
    const uint32_t max = MAX_ENTRY(bs);
    Volume v(bs, 8);
    const uint32_t entries = max + (max - 1) + 1;  // the last one opens block 2
    for (uint32_t e = 2; e < entries; e++) {
        const std::string name = "f" + std::to_string(e);
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), ("/" + name).c_str()), 0) << name;
        // on a fresh volume the root's chain is blocks 0, 1, 2 in turn
        const uint32_t block = e < max ? 0 : 1 + (e - max) / (max - 1);
        const uint32_t pos = e < max ? e : (e - max) % (max - 1);
        const std::string img = v.bytes();
        const dir_entry got = entry_at(img, block_at(img, block) + pos * ENTRY_SIZE);
        const dir_entry want = make_entry(name.c_str(), FILE_ENTRY, 0, 0);
        ASSERT_EQ(memcmp(&got, &want, sizeof got), 0) << name;
        ASSERT_EQ(entry_at(img, block_at(img, 0)).len, (e + 1) * ENTRY_SIZE);
        ASSERT_EQ(fat_entry_at(img, 0), block >= 1 ? 1 : FAT_EOC) << name;
        ASSERT_EQ(fat_entry_at(img, 1), block == 0 ? 0 : block == 1 ? FAT_EOC : 2) << name;
        ASSERT_EQ(fat_entry_at(img, 2), block == 2 ? FAT_EOC : 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FreshVolume, testing::ValuesIn(kBlockSizes));

TEST(MakeRoom, TakesTheParentsBlockInTheCopyOnly) {
    Volume v(128, 4);
    for (const char *p : {"/f1", "/f2", "/f3", "/f4"})
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), p), 0);
    const std::string before = v.bytes();
    dir_walk end{};
    uint64_t slot = 0;
    ASSERT_EQ(find(v.fs(), v.ctrl(), v.ctrl()->blk_base, "f5", ACT_MKFILE, &slot, &end), 0);
    // find only looks: the full block is left as it is
    EXPECT_EQ(v.ctrl()->fat_ptr[0], FAT_EOC);
    ASSERT_EQ(make_room(v.ctrl(), &end, &slot), 0);
    EXPECT_EQ(slot, block_at(before, 1));
    EXPECT_EQ(v.ctrl()->fat_ptr[0], 1u);
    EXPECT_EQ(v.ctrl()->fat_ptr[1], FAT_EOC);
    EXPECT_EQ(v.bytes(), before);
}

TEST(FullVolume, CreationsGiveNoSpaceAndChangeNothing) {
    Volume v(128, 1);  // the root's block is the only one
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), ENMSD);  // no block for d
    for (const char *p : {"/f1", "/f2", "/f3", "/f4"})
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), p), 0);
    const std::string before = v.bytes();
    EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/f5"), ENMSD);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), ENMSD);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

TEST(FullVolume, MkdirGivesBackTheBlockItsParentTook) {
    Volume v(128, 2);
    for (const char *p : {"/f1", "/f2", "/f3", "/f4"})
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), p), 0);
    const std::string before = v.bytes();
    // the root takes block 1 for the entry, then none is left for d
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), ENMSD);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_EQ(v.ctrl()->fat_ptr[0], FAT_EOC);
    EXPECT_EQ(v.ctrl()->fat_ptr[1], 0u);
    // and the block is there for the next creation
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f5"), 0);
    EXPECT_EQ(fat_entry_at(v.bytes(), 0), 1u);
    EXPECT_EQ(dir_entry_of(v.bytes(), 0, 6).name, std::string("f5"));
}

struct Refusal {
    bool mkdir;
    const char *path;
    int result;
};

std::ostream &operator<<(std::ostream &os, const Refusal &c) {
    return os << (c.mkdir ? "fat_mkdir" : "fat_open") << " \"" << c.path << '"';
}

class Refused : public testing::TestWithParam<Refusal> {};

TEST_P(Refused, ChangesNothing) {
    const Refusal &c = GetParam();
    Volume v(128, 8);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/a"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    const std::string before = v.bytes();
    const int r = c.mkdir ? fat_mkdir(v.fs(), v.ctrl(), c.path)
                          : fat_open(v.fs(), v.ctrl(), c.path);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Names, Refused, testing::Values(
    Refusal{false, "/", EFDAE}, Refusal{true, "/", EFDAE},
    Refusal{false, "//", EFDAE}, Refusal{true, "///", EFDAE},
    Refusal{false, "/a/.", EFDAE}, Refusal{true, "/a/.", EFDAE},
    Refusal{false, "/a/..", EFDAE}, Refusal{true, "/a/..", EFDAE},
    Refusal{false, "/.", EFDAE}, Refusal{true, "/..", EFDAE},
    Refusal{false, "/f", EFDAE}, Refusal{true, "/a", EFDAE},
    Refusal{true, "/a/", EFDAE},
    Refusal{false, "file1", EBADARG}, Refusal{true, "a/b", EBADARG},
    Refusal{false, "", EBADARG}, Refusal{true, "", EBADARG},
    Refusal{false, "/abcdefghi", ENTL}, Refusal{true, "/abcdefghi", ENTL},
    Refusal{false, "/nosuch/x", ENSFD}, Refusal{true, "/nosuch/x", ENSFD},
    Refusal{false, "/f/x", ENSFD}, Refusal{true, "/f/x", ENSFD}));

TEST(Refused, MissingArguments) {
    Volume v(128, 4);
    const std::string before = v.bytes();
    EXPECT_EQ(fat_open(nullptr, v.ctrl(), "/x"), EBADARG);
    EXPECT_EQ(fat_open(v.fs(), nullptr, "/x"), EBADARG);
    EXPECT_EQ(fat_open(v.fs(), v.ctrl(), nullptr), EBADARG);
    EXPECT_EQ(fat_mkdir(nullptr, v.ctrl(), "/x"), EBADARG);
    EXPECT_EQ(fat_mkdir(v.fs(), nullptr, "/x"), EBADARG);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), nullptr), EBADARG);
    EXPECT_EQ(v.bytes(), before);
}

}  // namespace
