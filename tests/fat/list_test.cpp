/*
 * Checks directory listing through fat_ls: the tab-separated text it yields, the result codes it
 * refuses with, and, for the path and damage tables, that listing leaves the image bytes as they
 * were. Sound trees are built with fat_mkdir and fat_open, while damaged roots come from editing
 * the raw image of a small volume. Both tables go through one helper that folds a listing or a
 * failure code into a single string, so each row needs just one expected value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "blocks.h"
#include "sized.h"
#include "volume.h"

namespace {

// The listing of path, or the result code as text when it fails; *list is
// checked to be left alone on failure.
std::string listing(const Volume &v, const char *path) {
    char untouched = 0;
    // Pointing at a local gives a start value that is neither null nor a heap address, so a
    // failing call that stores anything, even null, is noticed.
    char *list = &untouched;
    int r = fat_ls(v.fs(), v.ctrl(), path, &list);
    if (r != 0) {
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions
        // returning void.
        EXPECT_EQ(list, &untouched) << "a failed listing stored a result";
        return "code " + std::to_string(r);
    }
    std::string s = list;
    // The list is allocated by fat_ls and owned by the caller, so it is copied before it is
    // released.
    free(list);
    return s;
}

std::string code(int r) { return "code " + std::to_string(r); }

class ListTest : public ::testing::TestWithParam<int> {};

TEST_P(ListTest, FreshRootHoldsItsTwoEntries) {
    Volume v(GetParam(), 4);
    EXPECT_EQ(listing(v, "/"), ".\t..");
}

// The listings of the tree that ListPaths builds.
const std::string kRoot = ".\t..\ta\tf\ta", kA = ".\t..\tb", kB = ".\t..";

struct PathCase {
    const char *name;
    const char *path;
    std::string expected;
};

// The rows copy kRoot, kA and kB while globals are being initialised, which runs in order of
// definition, so those strings must stay above this table.
const PathCase path_cases[] = {
    {"root", "/", kRoot},
    {"root_dot", "/.", kRoot},
    {"root_dotdot", "/..", kRoot},
    {"a", "/a", kA},
    {"a_slash", "/a/", kA},
    {"a_dot", "/a/.", kA},
    {"a_dotdot", "/a/..", kRoot},
    {"a_b", "/a/b", kB},
    {"a_dot_b", "/a/./b", kB},
    {"a_b_dotdot", "/a/b/..", kA},
    {"a_b_dotdot_dotdot", "/a/b/../..", kRoot},
    {"file", "/f", code(ENSFD)},
    {"missing", "/nope", code(ENSFD)},
    {"missing_in_b", "/a/b/f", code(ENSFD)},
    {"relative", "a", code(EBADARG)},
    {"name_too_long", "/abcdefghi", code(ENTL)},
};

class ListPaths : public ::testing::TestWithParam<std::tuple<int, PathCase>> {};

TEST_P(ListPaths, PathsThroughDotAndDotDot) {
    const auto &[bs, c] = GetParam();
    Volume v(bs, 8);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/a"), 0);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/a/b"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/a"), 0);  // a file beside the directory a
    const std::string before = v.bytes();
    EXPECT_EQ(listing(v, c.path), c.expected);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

// Combine yields tuples in the order of its arguments, which must match the suite's tuple: block
// size first, then path case.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ListPaths,
                         ::testing::Combine(::testing::ValuesIn(kBlockSizes),
                                            ::testing::ValuesIn(path_cases)),
                         SizedCase{});

// The first block holds MAX_ENTRY entries, the second one fewer, and one
// more entry opens a third block.
TEST_P(ListTest, DirectoryAcrossThreeBlocks) {
    Volume v(GetParam(), 8);
    // With 128-byte blocks MAX_ENTRY is 6, so 12 entries fill 6 + 5 and leave one for the third
    // block.
    const uint32_t entries = 2 * MAX_ENTRY(GetParam());
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    std::string expected = ".\t..";
    // Starts at 2 because "." and ".." already count as entries 0 and 1.
    for (uint32_t k = 2; k < entries; k++) {
        const std::string name = "e" + std::to_string(k);
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), ("/d/" + name).c_str()), 0) << name;
        expected += "\t" + name;
    }
    const std::string img = v.bytes();
    // The new directory is entry 2 of the root, right behind "." and "..".
    const dir_entry d = dir_entry_of(img, 0, 2);
    ASSERT_EQ(chain_of(img, d.index).size(), 3u);
    // A directory's length is kept in its own "." entry, in bytes and with the two dot entries
    // included.
    EXPECT_EQ(entry_at(img, block_at(img, d.index)).len, entries * ENTRY_SIZE);
    EXPECT_EQ(listing(v, "/d"), expected);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ListTest, ::testing::ValuesIn(kBlockSizes));

// Hand-damaged roots of a volume of four 128-byte blocks: block 0 at 28.
constexpr uint64_t kBase = 12 + 4 * 4;

// Sets the length in the root's "." entry; the entry is read first so that its other fields
// survive.
void root_len(std::string &img, uint32_t len) {
    dir_entry dot = entry_at(img, kBase);
    dot.len = len;
    put_entry(img, kBase, dot);
}

// Names n2, n3, ... for entries 2 to last, laid out as the block rule puts
// them along the chain 0, 1, 2, 3.
void fill_root(std::string &img, uint32_t last) {
    for (uint32_t k = 2; k <= last; k++) {
        // Block 0 takes entries 0 to 5 and each further block five: entry 6 goes to block 1 at
        // position 0, entry 11 to block 2 at position 0, entry 20 to block 3 at position 4.
        const uint32_t block = k < 6 ? 0 : 1 + (k - 6) / 5;
        const uint32_t pos = k < 6 ? k : (k - 6) % 5;
        const std::string name = "n" + std::to_string(k);
        // Neither the root's length nor the FAT links change here; a case sets those itself.
        put_entry(img, kBase + block * 128 + pos * ENTRY_SIZE,
                  make_entry(name.c_str(), FILE_ENTRY, 0, 0));
    }
}

void chain_all(std::string &img) {
    // The link of block b is the 32-bit number at HEADER_SIZE + 4 * b.
    put_u32(img, HEADER_SIZE + 0, 1);
    put_u32(img, HEADER_SIZE + 4, 2);
    put_u32(img, HEADER_SIZE + 8, 3);
    put_u32(img, HEADER_SIZE + 12, FAT_EOC);
}

// ".", ".." and the names n2 to n20.
std::string every_name() {
    std::string all = ".\t..";
    for (int k = 2; k <= 20; k++) all += "\tn" + std::to_string(k);
    return all;
}

struct RootDamage {
    const char *name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(std::string &);
    std::string expected;
};

const RootDamage root_damages[] = {
    {"an empty name within the length",
     [](std::string &img) { root_len(img, 60); }, code(ERBD)},
    {"a name without its terminator",
     [](std::string &img) {
         root_len(img, 60);
         dir_entry e = make_entry("", FILE_ENTRY, 0, 0);
         // Nine letters leave no room for a zero byte, so the listing has to stop at the field's
         // end instead of running into the attribute.
         memcpy(e.name, "abcdefghi", 9);
         put_entry(img, kBase + 40, e);
     },
     ".\t..\tabcdefghi"},
    {"a length beyond the chain's end",
     [](std::string &img) { root_len(img, 140); fill_root(img, 6); }, code(ERFCD)},
    {"a free link",
     [](std::string &img) {
         // 140 bytes are seven entries, one more than block 0 holds, so the listing must follow
         // the link of block 0.
         root_len(img, 140);
         fill_root(img, 6);
         put_u32(img, HEADER_SIZE, FAT_FREE);
     },
     code(ERFCD)},
    {"a link past the volume",
     [](std::string &img) {
         root_len(img, 140);
         fill_root(img, 6);
         // Valid block numbers are 0 to 3, so 4 is the first one out of range.
         put_u32(img, HEADER_SIZE, 4);
     },
     code(ERFCD)},
    {"a chain that loops under a huge length",
     [](std::string &img) {
         // This is 2^32 - 20, where adding one more entry size wraps to 0; the length cannot end
         // the walk in time, and block 1 links to itself.
         root_len(img, 0xFFFFFFEC);
         fill_root(img, 10);
         put_u32(img, HEADER_SIZE, 1);
         put_u32(img, HEADER_SIZE + 4, 1);
     },
     code(ERFCD)},
    {"a first block past the volume",
     [](std::string &img) {
         dir_entry dot = entry_at(img, kBase);
         dot.index = 4;
         put_entry(img, kBase, dot);
     },
     code(ERFCD)},
    {"an image that ends inside the directory",
     [](std::string &img) {
         root_len(img, 60);
         fill_root(img, 2);
         // Entry 2 spans bytes 40 to 59 of the block, so the cut at 50 leaves half of it to read.
         img.resize(kBase + 50);
     },
     code(ERBD)},
    {"a length of one entry", [](std::string &img) { root_len(img, 20); }, "."},
    {"a length of zero", [](std::string &img) { root_len(img, 0); }, "."},
    {"a chain through every block of the volume",
     [](std::string &img) {
         // 21 entries are exactly what four blocks hold: 6 + 3 * 5.
         root_len(img, 21 * ENTRY_SIZE);
         fill_root(img, 20);
         chain_all(img);
     },
     every_name()},
};

class ListDamage : public ::testing::TestWithParam<RootDamage> {};

TEST_P(ListDamage, DamagedRoots) {
    const RootDamage &c = GetParam();
    Volume v(128, 4);
    v.damage(c.change);
    ASSERT_TRUE(v.m->ok());
    const std::string before = v.bytes();
    EXPECT_EQ(listing(v, "/"), c.expected);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Roots, ListDamage, ::testing::ValuesIn(root_damages), NamedCase{});

TEST(ListArguments, MissingArgumentsAreRefused) {
    Volume v(128, 4);
    char *list = nullptr;
    EXPECT_EQ(fat_ls(nullptr, v.ctrl(), "/", &list), EBADARG);
    EXPECT_EQ(fat_ls(v.fs(), nullptr, "/", &list), EBADARG);
    EXPECT_EQ(fat_ls(v.fs(), v.ctrl(), nullptr, &list), EBADARG);
    EXPECT_EQ(fat_ls(v.fs(), v.ctrl(), "/", nullptr), EBADARG);
    // The pointer was null from the start, so this shows that none of the refused calls stored a
    // result.
    EXPECT_EQ(list, nullptr);
}

}  // namespace
