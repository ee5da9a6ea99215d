// Where resolution ends, and which code it gives, on a small
// tree with 128-byte blocks (6 entries in a directory's first block, 5 in
// each further one).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "util.h"
#include "volume.h"

namespace {

// 16 blocks: blk_base 76, block k at 76 + 128 k.
//   block 0  root: . .. a f d(file) d(dir)         slots at 76, 96, ..., 176
//   block 4  root, continued: abcdefgh e(dir) e(file)    at 588, 608, 628
//   block 1  /a: . .. b g                           g at 264
//   block 2  /a/b, block 3 /d, block 5 /abcdefgh, block 6 /e
void build_tree(Volume &v) {
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/a"), 0);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/a/b"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/a/g"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/abcdefgh"), 0);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/e"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/e"), 0);
}

const char *action_name(Action a) {
    switch (a) {
    case ACT_CD: return "ACT_CD";
    case ACT_MKDIR: return "ACT_MKDIR";
    case ACT_MKFILE: return "ACT_MKFILE";
    case ACT_WRITE: return "ACT_WRITE";
    case ACT_READ: return "ACT_READ";
    }
    return "?";
}

constexpr uint64_t ROOT = 76;

struct ParseCase {
    const char *path;
    Action azione;
    int result;
    uint64_t pos;  // where resolution ended, after success
};

std::ostream &operator<<(std::ostream &os, const ParseCase &c) {
    return os << '"' << c.path << "\" " << action_name(c.azione);
}

class Parsing : public testing::TestWithParam<ParseCase> {};

TEST_P(Parsing, EndsWhereTheActionNeedsIt) {
    const ParseCase &c = GetParam();
    Volume v(128, 16);
    build_tree(v);
    const std::string before = v.bytes();
    uint64_t at = 0;
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), c.path, c.azione, &at), c.result);
    if (c.result == 0) {
        EXPECT_EQ(at, c.pos);
    }
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Tree, Parsing, testing::Values(
    // directories: the "." entry of the directory named
    ParseCase{"/", ACT_CD, 0, ROOT},
    ParseCase{"/.", ACT_CD, 0, ROOT},
    ParseCase{"/..", ACT_CD, 0, ROOT},  // the root's ".." is the root
    ParseCase{"//", ACT_CD, 0, ROOT},
    ParseCase{"/a", ACT_CD, 0, 204},
    ParseCase{"/a/", ACT_CD, 0, 204},
    ParseCase{"//a", ACT_CD, 0, 204},
    ParseCase{"/a/..", ACT_CD, 0, ROOT},
    ParseCase{"/a/./b", ACT_CD, 0, 332},
    ParseCase{"/a/b/../..", ACT_CD, 0, ROOT},
    ParseCase{"/a/b/.", ACT_CD, 0, 332},
    ParseCase{"/d", ACT_CD, 0, 460},          // skips the file d before it
    ParseCase{"/e", ACT_CD, 0, 844},
    ParseCase{"/abcdefgh", ACT_CD, 0, 716},   // entry in the root's second block
    ParseCase{"/abcdefgh/..", ACT_CD, 0, ROOT},
    // creations: the parent's "." entry; the new name is not looked up
    ParseCase{"/new", ACT_MKFILE, 0, ROOT},
    ParseCase{"/a/new", ACT_MKDIR, 0, 204},
    ParseCase{"/a/b/x", ACT_MKFILE, 0, 332},
    ParseCase{"/d", ACT_MKDIR, 0, ROOT},
    ParseCase{"/abcdefgh/12345678", ACT_MKDIR, 0, 716},
    // files: the file's own entry
    ParseCase{"/f", ACT_WRITE, 0, 136},
    ParseCase{"/d", ACT_READ, 0, 156},
    ParseCase{"/e", ACT_WRITE, 0, 628},       // skips the directory e before it
    ParseCase{"/a/g", ACT_READ, 0, 264},
    ParseCase{"/a/../f", ACT_READ, 0, 136},
    // failures
    ParseCase{"/abcdefghi", ACT_CD, ENTL, 0},
    ParseCase{"/abcdefgh/123456789", ACT_MKFILE, ENTL, 0},
    ParseCase{"/a/abcdefghi", ACT_MKDIR, ENTL, 0},
    ParseCase{"/nosuch/abcdefghi/x", ACT_CD, ENTL, 0},  // limits before lookups
    ParseCase{"/nosuch/x/y", ACT_CD, ENSFD, 0},
    ParseCase{"/nosuch/abcdefghi", ACT_READ, ENSFD, 0},  // the last limit comes last
    ParseCase{"/nosuch", ACT_CD, ENSFD, 0},
    ParseCase{"/f", ACT_CD, ENSFD, 0},        // only a file of that name
    ParseCase{"/f/x", ACT_CD, ENSFD, 0},      // a path through a file
    ParseCase{"/f/x", ACT_MKFILE, ENSFD, 0},
    ParseCase{"/a", ACT_READ, ENSFD, 0},      // only a directory of that name
    ParseCase{"/a/b", ACT_WRITE, ENSFD, 0},
    ParseCase{"/", ACT_READ, ENSFD, 0},
    ParseCase{"/nosuch", ACT_WRITE, ENSFD, 0}));

struct RelativeCase {
    const char *name;
    const char *path;
    int result;
};

const RelativeCase relative_cases[] = {
    {"name", "a", EBADARG},
    {"two_names", "a/b", EBADARG},
    {"dot", ".", EBADARG},
    {"empty", "", EBADARG},
    {"dot_name", "./a", EBADARG},
    {"long_last_name", "a/abcdefghi", EBADARG},
    {"long_first_name", "abcdefghi/x", ENTL},
    {"long_middle_name", "x/abcdefghi/y", ENTL},
};

std::ostream &operator<<(std::ostream &os, const RelativeCase &c) { return os << c.name; }

class ParsingRelative : public testing::TestWithParam<std::tuple<Action, RelativeCase>> {};

TEST_P(ParsingRelative, RelativePathsAreRefusedAfterTheDirectoryLimits) {
    const auto &[a, c] = GetParam();
    Volume v(128, 16);
    build_tree(v);
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), c.path, a), c.result)
        << '"' << c.path << "\" " << action_name(a);
}

INSTANTIATE_TEST_SUITE_P(
    Tree, ParsingRelative,
    testing::Combine(testing::Values(ACT_CD, ACT_MKDIR, ACT_MKFILE, ACT_WRITE, ACT_READ),
                     testing::ValuesIn(relative_cases)),
    [](const testing::TestParamInfo<std::tuple<Action, RelativeCase>> &i) {
        return std::string(std::get<1>(i.param).name) + "_" + action_name(std::get<0>(i.param));
    });

// Resolution walks a path of many components in constant memory: each
// "." keeps the current directory.
TEST(Parsing, PathOfManyComponents) {
    Volume v(128, 16);
    build_tree(v);
    std::string path;
    for (int i = 0; i < 200000; i++) path += "/.";
    uint64_t at = 0;
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), (path + "/a/g").c_str(), ACT_READ, &at), 0);
    EXPECT_EQ(at, 264u);
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), path.substr(1).c_str(), ACT_CD), EBADARG);
}

TEST(Parsing, MissingArgumentsAndUnknownActions) {
    Volume v(128, 4);
    EXPECT_EQ(parsing(nullptr, v.ctrl(), "/", ACT_CD), EBADARG);
    EXPECT_EQ(parsing(v.fs(), nullptr, "/", ACT_CD), EBADARG);
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), nullptr, ACT_CD), EBADARG);
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), "/", static_cast<Action>(5)), EBADARG);
    EXPECT_EQ(find(nullptr, v.ctrl(), ROOT, "a", ACT_CD), EBADARG);
    EXPECT_EQ(find(v.fs(), nullptr, ROOT, "a", ACT_CD), EBADARG);
    EXPECT_EQ(find(v.fs(), v.ctrl(), ROOT, nullptr, ACT_CD), EBADARG);
    EXPECT_EQ(find(v.fs(), v.ctrl(), ROOT, "a", static_cast<Action>(5)), EBADARG);
}

// find for a creation in the directory whose "." entry lies at dir.
struct FindCase {
    uint64_t dir;  // offset of the directory's "." entry
    const char *name;
    Action azione;
    int result;
    uint64_t pos;  // the free slot after success
};

std::ostream &operator<<(std::ostream &os, const FindCase &c) {
    return os << c.dir << " \"" << c.name << "\" " << action_name(c.azione);
}

class FindForCreation : public testing::TestWithParam<FindCase> {};

TEST_P(FindForCreation, RefusesOnlyItsOwnKindOfDuplicate) {
    const FindCase &c = GetParam();
    Volume v(128, 16);
    build_tree(v);
    const std::string before = v.bytes();
    uint64_t at = 0;
    EXPECT_EQ(find(v.fs(), v.ctrl(), c.dir, c.name, c.azione, &at), c.result);
    if (c.result == 0) {
        EXPECT_EQ(at, c.pos);
    }
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Tree, FindForCreation, testing::Values(
    FindCase{ROOT, "d", ACT_MKDIR, EFDAE, 0},
    FindCase{ROOT, "d", ACT_MKFILE, EFDAE, 0},
    FindCase{ROOT, "e", ACT_MKDIR, EFDAE, 0},   // found in the second block
    FindCase{ROOT, "e", ACT_MKFILE, EFDAE, 0},
    FindCase{ROOT, "a", ACT_MKDIR, EFDAE, 0},
    FindCase{ROOT, "f", ACT_MKFILE, EFDAE, 0},
    FindCase{ROOT, "a", ACT_MKFILE, 0, 648},    // a directory is no conflict
    FindCase{ROOT, "f", ACT_MKDIR, 0, 648},     // nor is a file
    FindCase{ROOT, "abcdefg", ACT_MKDIR, 0, 648},
    FindCase{204, "g", ACT_MKFILE, EFDAE, 0},
    FindCase{204, "g", ACT_MKDIR, 0, 284},
    FindCase{332, "x", ACT_MKFILE, 0, 372}));

}  // namespace
