// What a path names (fat_stat): directories with their entry counts, files
// with their lengths, both under one name, and the refusals; the image is
// never written.
#include <gtest/gtest.h>

#include <string>

#include "named.h"
#include "pattern.h"
#include "volume.h"

namespace {

// 128-byte blocks: a directory holds 6 entries in its first block and 5 in
// every further one, so /d with 12 names spans three blocks.
struct StatVolume {
    Volume v{128, 64};
    StatVolume() {
        EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
        for (int i = 0; i < 12; i++) {
            const std::string name = "/d/n" + std::to_string(i);
            EXPECT_EQ(fat_open(v.fs(), v.ctrl(), name.c_str()), 0);
        }
        const std::string data = pattern(3, 300);
        EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/d/n11", data.data(), 300), 0);
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
        EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/f", "hello", 5), 0);
        // a directory and a file called x, made in either order
        EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/x"), 0);
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/x"), 0);
        EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/x/y"), 0);
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/z"), 0);
        EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/z", "12", 2), 0);
        EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/z"), 0);
    }
};

struct StatCase {
    const char *name;
    const char *path;
    int result;
    fat_node node;  // when the result is 0
};

const StatCase stat_cases[] = {
    {"root", "/", 0, {true, 8, false, 0}},
    {"root_of_slashes", "///", 0, {true, 8, false, 0}},
    {"directory_of_three_blocks", "/d", 0, {true, 14, false, 0}},
    {"directory_with_trailing_slash", "/d/", 0, {true, 14, false, 0}},
    {"empty_file", "/d/n0", 0, {false, 0, true, 0}},
    {"file_in_the_third_block", "/d/n11", 0, {false, 0, true, 300}},
    {"file_in_the_root", "/f", 0, {false, 0, true, 5}},
    {"directory_then_file_of_one_name", "/x", 0, {true, 3, true, 0}},
    {"file_then_directory_of_one_name", "/z", 0, {true, 2, true, 2}},
    {"dot", "/d/.", 0, {true, 14, false, 0}},
    {"dot_dot", "/x/y/..", 0, {true, 3, false, 0}},
    {"missing", "/nothing", ENSFD, {}},
    {"missing_parent", "/nothing/f", ENSFD, {}},
    {"file_as_parent", "/f/g", ENSFD, {}},
    {"name_of_nine", "/d/ninechars", ENTL, {}},
    {"parent_of_nine", "/ninechars/f", ENTL, {}},
    {"relative", "d", EBADARG, {}},
    {"empty", "", EBADARG, {}},
};

class Stat : public testing::TestWithParam<StatCase> {};

TEST_P(Stat, SaysWhatThePathNamesAndWritesNothing) {
    const StatCase &c = GetParam();
    StatVolume s;
    const std::string before = s.v.bytes();
    fat_node node{true, 77, true, 77};
    const fat_node untouched = node;
    ASSERT_EQ(fat_stat(s.v.fs(), s.v.ctrl(), c.path, &node), c.result);
    const fat_node &want = c.result == 0 ? c.node : untouched;
    EXPECT_EQ(node.is_dir, want.is_dir);
    EXPECT_EQ(node.entries, want.entries);
    EXPECT_EQ(node.is_file, want.is_file);
    EXPECT_EQ(node.len, want.len);
    EXPECT_EQ(s.v.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, Stat, testing::ValuesIn(stat_cases), NamedCase{});

TEST(Stat, NullArgumentsAreRefused) {
    Volume v(128, 8);
    fat_node node{};
    EXPECT_EQ(fat_stat(nullptr, v.ctrl(), "/", &node), EBADARG);
    EXPECT_EQ(fat_stat(v.fs(), nullptr, "/", &node), EBADARG);
    EXPECT_EQ(fat_stat(v.fs(), v.ctrl(), nullptr, &node), EBADARG);
    EXPECT_EQ(fat_stat(v.fs(), v.ctrl(), "/", nullptr), EBADARG);
}

// A directory entry whose first block lies past the volume: its entries
// cannot be counted.
TEST(Stat, DirectoryBeyondTheVolumeIsDamage) {
    std::string img = fresh_image(128, 16);
    const uint64_t root = blk_base_of(img);
    put_entry(img, root + 40, make_entry("a", SUB_ENTRY, 16, 40));
    put_u32(img, root + 16, 60);
    Volume v(img);
    fat_node node{};
    EXPECT_EQ(fat_stat(v.fs(), v.ctrl(), "/a", &node), ERFCD);
}

// A parent whose "." claims more entries than its chain holds.
TEST(Stat, BrokenChainOfTheParentIsDamage) {
    std::string img = fresh_image(128, 16);
    put_u32(img, blk_base_of(img) + 16, 7 * ENTRY_SIZE);
    Volume v(img);
    fat_node node{};
    EXPECT_EQ(fat_stat(v.fs(), v.ctrl(), "/a", &node), ERFCD);
}

}  // namespace
