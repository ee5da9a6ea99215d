// What a path names (fat_stat): directories with their entry counts, files
// with their lengths, both under one name, and the refusals; the image is
// never written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named.h"
#include "pattern.h"
#include "volume.h"

namespace {

// 128-byte blocks: a directory holds 6 entries in its first block and 5 in
// every further one, so /d with 12 names spans three blocks. Blocks are
// taken in order: /d 1 (n0 to n3), 2 (n4 to n8), 3 (n9 to n11), n11's data
// 4 to 6, /f's data 7, the directory /x 8, /x/y 9, the root's second block
// 10 (the file /z, the directory /z), /z's data 11, the directory /z 12.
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

// The id of the slot-th entry of block: a directory's is its "." entry's
// (slot 0), a file's its own entry's.
constexpr uint64_t id(uint32_t block, uint32_t slot) {
    return blk_base_for(64) + uint64_t{block} * 128 + uint64_t{slot} * ENTRY_SIZE;
}

const StatCase stat_cases[] = {
    {"root", "/", 0, {true, 8, false, 0, id(0, 0), 0, id(0, 0)}},
    {"root_of_slashes", "///", 0, {true, 8, false, 0, id(0, 0), 0, id(0, 0)}},
    {"directory_of_three_blocks", "/d", 0, {true, 14, false, 0, id(1, 0), 0, id(0, 0)}},
    {"directory_with_trailing_slash", "/d/", 0, {true, 14, false, 0, id(1, 0), 0, id(0, 0)}},
    {"empty_file", "/d/n0", 0, {false, 0, true, 0, 0, id(1, 2), id(1, 0)}},
    // the first entry of a further block lies at the block's start
    {"file_first_in_the_second_block", "/d/n4", 0, {false, 0, true, 0, 0, id(2, 0), id(1, 0)}},
    {"file_in_the_third_block", "/d/n11", 0, {false, 0, true, 300, 0, id(3, 2), id(1, 0)}},
    {"file_in_the_root", "/f", 0, {false, 0, true, 5, 0, id(0, 3), id(0, 0)}},
    {"directory_then_file_of_one_name", "/x", 0, {true, 3, true, 0, id(8, 0), id(0, 5), id(0, 0)}},
    {"file_then_directory_of_one_name", "/z", 0, {true, 2, true, 2, id(12, 0), id(10, 0), id(0, 0)}},
    // a directory has one id whichever way reaches it
    {"dot", "/d/.", 0, {true, 14, false, 0, id(1, 0), 0, id(1, 0)}},
    {"dot_dot", "/x/y/..", 0, {true, 3, false, 0, id(8, 0), 0, id(9, 0)}},
    {"dot_dot_of_the_root", "/..", 0, {true, 8, false, 0, id(0, 0), 0, id(0, 0)}},
    {"through_dots", "/x/y/../../d/./n11", 0, {false, 0, true, 300, 0, id(3, 2), id(1, 0)}},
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
    fat_node node{true, 77, true, 77, 77, 77, 77};
    const fat_node untouched = node;
    ASSERT_EQ(fat_stat(s.v.fs(), s.v.ctrl(), c.path, &node), c.result);
    const fat_node &want = c.result == 0 ? c.node : untouched;
    EXPECT_EQ(node.is_dir, want.is_dir);
    EXPECT_EQ(node.entries, want.entries);
    EXPECT_EQ(node.is_file, want.is_file);
    EXPECT_EQ(node.len, want.len);
    EXPECT_EQ(node.dir_id, want.dir_id);
    EXPECT_EQ(node.file_id, want.file_id);
    EXPECT_EQ(node.parent_id, want.parent_id);
    EXPECT_EQ(s.v.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, Stat, testing::ValuesIn(stat_cases), NamedCase{});

// A listing's ids are those a stat of each name gives, for the kind the
// entry is; "." its own directory's, ".." the parent's. Held alone or not:
// from the indexes or from walks, the same numbers.
class ListedIds : public testing::TestWithParam<bool> {};

TEST_P(ListedIds, AreThoseOfStat) {
    StatVolume s;
    s.v.ctrl()->sole = GetParam();
    for (const std::string dir : {"/", "/d", "/x", "/x/y", "/z"}) {
        // twice: the first walk builds the index that the second reads
        for (int pass = 0; pass < 2; pass++) {
            std::vector<fat_listed> nodes;
            ASSERT_EQ(fat_list_nodes(s.v.fs(), s.v.ctrl(), dir.c_str(), &nodes), 0) << dir;
            ASSERT_GE(nodes.size(), 2u);
            const std::string parent = dir == "/" ? "/" : dir + "/";
            for (const fat_listed &n : nodes) {
                const std::string path = parent + n.name;
                fat_node st{};
                ASSERT_EQ(fat_stat(s.v.fs(), s.v.ctrl(), path.c_str(), &st), 0) << path;
                const uint64_t want = n.kind == FAT_LISTED_DIR ? st.dir_id : st.file_id;
                EXPECT_EQ(n.id, want) << path << " pass " << pass;
                EXPECT_NE(n.id, 0u) << path;
            }
        }
    }
    std::vector<fat_listed> nodes;
    ASSERT_EQ(fat_list_nodes(s.v.fs(), s.v.ctrl(), "/x/y", &nodes), 0);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id, id(9, 0));
    EXPECT_EQ(nodes[1].id, id(8, 0));
    ASSERT_EQ(fat_list_nodes(s.v.fs(), s.v.ctrl(), "/d", &nodes), 0);
    ASSERT_EQ(nodes.size(), 14u);
    EXPECT_EQ(nodes[6].name, "n4");
    EXPECT_EQ(nodes[6].id, id(2, 0));
    EXPECT_EQ(nodes[13].id, id(3, 2));
}

INSTANTIATE_TEST_SUITE_P(HeldAloneOrNot, ListedIds, testing::Bool());

// A directory entry whose first block is the root's makes a cycle: reached
// through /c, through /c/c, or as the root, it is one directory with one
// id, which is what lets a walk over the tree see that it has been there.
TEST(Stat, DirectoryReachedTwiceHasOneId) {
    std::string img = fresh_image(128, 16);
    const uint64_t root = blk_base_of(img);
    put_entry(img, root + 40, make_entry("c", SUB_ENTRY, 0, 40));
    put_u32(img, root + 16, 3 * ENTRY_SIZE);
    Volume v(img);
    for (const char *path : {"/", "/c", "/c/c/c", "/c/.."}) {
        fat_node node{};
        ASSERT_EQ(fat_stat(v.fs(), v.ctrl(), path, &node), 0) << path;
        EXPECT_TRUE(node.is_dir);
        EXPECT_EQ(node.dir_id, root) << path;
    }
    std::vector<fat_listed> nodes;
    ASSERT_EQ(fat_list_nodes(v.fs(), v.ctrl(), "/c/c", &nodes), 0);
    ASSERT_EQ(nodes.size(), 3u);
    for (const fat_listed &n : nodes) EXPECT_EQ(n.id, root) << n.name;
}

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
