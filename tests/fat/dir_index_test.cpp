// The directories indexed in memory: an answer from an index is the walk's
// answer (result, stream position, walk end, entry), an index stands only
// for the "." len it was built with, damage keeps a directory walking, and
// the indexes stay within their bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dir_index.h"
#include "image.h"
#include "memimage.h"
#include "named.h"
#include "tempdir.h"
#include "util.h"
#include "volume.h"

namespace {

// 128-byte blocks: 6 entries in the root's first block, 5 in each further
// one. The root holds ".", "..", d0, d1, f0, f1 | d2, f2, f3, f4, d3 |
// f5 .. f9: 16 entries over three blocks, its last block full.
void crowd_root(Volume &v) {
    for (const char *path : {"/d0", "/d1", "/f0", "/f1", "/d2", "/f2", "/f3", "/f4", "/d3",
                             "/f5", "/f6", "/f7", "/f8", "/f9"}) {
        const bool dir = path[1] == 'd';
        EXPECT_EQ(dir ? fat_mkdir(v.fs(), v.ctrl(), path) : fat_open(v.fs(), v.ctrl(), path), 0)
            << path;
    }
}

struct FindCase {
    const char *name;
    const char *entry;
    Action azione;
    int result;
};

// Everything find hands back.
struct Found {
    int result;
    uint64_t pos;
    dir_walk end;
    file_at file;
};

Found find_in_root(Volume &v, const FindCase &c, bool with_file) {
    Found f{};
    f.result = find(v.fs(), v.ctrl(), v.ctrl()->blk_base, c.entry, c.azione, &f.pos, &f.end,
                    with_file ? &f.file : nullptr);
    return f;
}

void expect_same(const Found &a, const Found &b, const FindCase &c, bool with_file) {
    ASSERT_EQ(a.result, b.result);
    if (a.result != 0) return;
    EXPECT_EQ(a.pos, b.pos);
    if (c.azione == ACT_MKDIR || c.azione == ACT_MKFILE) {
        EXPECT_EQ(a.end.block, b.end.block);
        EXPECT_EQ(a.end.j, b.end.j);
        EXPECT_EQ(a.end.blocks, b.end.blocks);
    }
    if (with_file && (c.azione == ACT_WRITE || c.azione == ACT_READ)) {
        EXPECT_EQ(a.file.at, b.file.at);
        EXPECT_EQ(0, memcmp(&a.file.e, &b.file.e, sizeof a.file.e));
    }
}

class FromTheIndex : public testing::TestWithParam<FindCase> {};

// The first call walks (the creations left the root indexed; that index is
// dropped first) and builds an index, the second answers from it: both
// alike, with and without the entry handed over.
TEST_P(FromTheIndex, GivesWhatTheWalkGives) {
    const FindCase &c = GetParam();
    Volume v(128, 64);
    crowd_root(v);
    for (bool with_file : {false, true}) {
        SCOPED_TRACE(with_file ? "entry handed over" : "stream at the entry");
        dir_index_forget_all(v.ctrl());
        const Found walked = find_in_root(v, c, with_file);
        EXPECT_EQ(walked.result, c.result);
        ASSERT_EQ(v.ctrl()->dirs.dirs.count(0), 1u) << "the walk built no index";
        const Found indexed = find_in_root(v, c, with_file);
        expect_same(walked, indexed, c, with_file);
    }
}

INSTANTIATE_TEST_SUITE_P(Root, FromTheIndex, testing::Values(
    FindCase{"directory in the first block", "d1", ACT_CD, 0},
    FindCase{"directory in the second block", "d3", ACT_CD, 0},
    FindCase{"dotdot", "..", ACT_CD, 0},
    FindCase{"a file is no directory", "f2", ACT_CD, ENSFD},
    FindCase{"file in the last block", "f9", ACT_READ, 0},
    FindCase{"file in the first block", "f1", ACT_WRITE, 0},
    FindCase{"file in the second block", "f4", ACT_READ, 0},
    FindCase{"a directory is no file", "d0", ACT_READ, ENSFD},
    FindCase{"missing", "nothere", ACT_WRITE, ENSFD},
    FindCase{"new file: the last block is full", "new", ACT_MKFILE, 0},
    FindCase{"new directory beside a file of its name", "f4", ACT_MKDIR, 0},
    FindCase{"file already there", "f4", ACT_MKFILE, EFDAE},
    FindCase{"directory already there", "d2", ACT_MKDIR, EFDAE}), NamedCase{});

std::string listing(const fat_device *fs, fat_ctrl *ctrl, const char *path) {
    char *list = nullptr;
    const int r = fat_ls(fs, ctrl, path, &list);
    if (r != 0) return "error " + std::to_string(r);
    std::string s = list;
    free(list);
    return s;
}

// Another mount adds entries to /d: the "." len it wrote no longer matches
// this mount's index, which then walks again, and its own next entry lands
// after theirs.
TEST(DirIndex, AnotherWritersEntriesAreSeen) {
    TempDir dir;
    const std::string path = dir.file("volume.img");
    ASSERT_TRUE(make_image(path, 128, 16));
    Mounted here(path);
    ASSERT_TRUE(here.ok());
    ASSERT_EQ(fat_mkdir(here.fs, &here.ctrl, "/d"), 0);
    ASSERT_EQ(fat_open(here.fs, &here.ctrl, "/d/a"), 0);
    ASSERT_EQ(listing(here.fs, &here.ctrl, "/d"), ".\t..\ta");
    {
        Mounted other(path);
        ASSERT_TRUE(other.ok());
        ASSERT_EQ(fat_open(other.fs, &other.ctrl, "/d/b"), 0);
        ASSERT_EQ(fat_open(other.fs, &other.ctrl, "/d/c"), 0);
    }
    EXPECT_EQ(fat_open(here.fs, &here.ctrl, "/d/c"), EFDAE);
    ASSERT_EQ(fat_open(here.fs, &here.ctrl, "/d/e"), 0);
    EXPECT_EQ(listing(here.fs, &here.ctrl, "/d"), ".\t..\ta\tb\tc\te");
    Mounted fresh(path);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(listing(fresh.fs, &fresh.ctrl, "/d"), ".\t..\ta\tb\tc\te");
}

// Once the root is indexed, a creation there reads none of its entries
// beyond the "." entry: an unreadable entry of it costs nothing (a fresh
// mount walks and fails on it, as the creation tests show).
TEST(DirIndex, AnIndexedDirectoryIsNotReadAgain) {
    // 128-byte blocks, 4 of them: blk_base 28, the root's entry d at 68
    MemImage mem;
    mem.bytes = fresh_image(128, 4);
    fat_ctrl ctrl{};
    fat_device *fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fat_mkdir(fs, &ctrl, "/d"), 0);
    mem.read_lo = 68, mem.read_hi = 88;
    EXPECT_EQ(fat_open(fs, &ctrl, "/x"), 0);
    EXPECT_EQ(listing(fs, &ctrl, "/"), ".\t..\td\tx");
    close_mem(fs, &ctrl);
}

// A directory whose last block the FAT calls free is walked every time and
// never indexed: each creation in it is refused as the walk refuses it.
TEST(DirIndex, ADamagedDirectoryKeepsWalking) {
    Volume v(128, 16);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/d/a"), 0);
    v.damage([](std::string &img) { put_u32(img, 12 + 4 * 1, FAT_FREE); });
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/d/b"), ERFCD);
        EXPECT_EQ(listing(v.fs(), v.ctrl(), "/d"), ".\t..\ta");
        EXPECT_EQ(v.ctrl()->dirs.dirs.count(1), 0u);
    }
}

// More directories listed than the indexes hold: the oldest go, and every
// listing is still right.
TEST(DirIndex, TheOldestIndexesMakeRoom) {
    const int dirs = int(DIR_INDEX_DIRS) + 8;
    Volume v(128, uint32_t(dirs) + 16);
    for (int k = 0; k < dirs; k++) {
        const std::string d = "/d" + std::to_string(k);
        ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), d.c_str()), 0);
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), (d + "/f").c_str()), 0);
    }
    EXPECT_LE(v.ctrl()->dirs.dirs.size(), DIR_INDEX_DIRS);
    for (int k = 0; k < dirs; k++)
        EXPECT_EQ(listing(v.fs(), v.ctrl(), ("/d" + std::to_string(k)).c_str()), ".\t..\tf");
    EXPECT_LE(v.ctrl()->dirs.dirs.size(), DIR_INDEX_DIRS);
    // every block kept belongs to exactly one index kept
    size_t blocks = 0;
    for (const auto &[first, ix] : v.ctrl()->dirs.dirs) {
        blocks += ix.blocks.size();
        for (uint32_t b : ix.blocks) EXPECT_EQ(v.ctrl()->dirs.owner.at(b), first);
    }
    EXPECT_EQ(v.ctrl()->dirs.owner.size(), blocks);
}

// Whether a look would walk no directory, as the indexes kept say: a
// fresh mount knows none, each listing adds its directory, and a name that
// an indexed directory lacks ends the lookup there.
TEST(DirIndex, APathIsIndexedWhenEveryDirectoryItGoesThroughIs) {
    Volume v(128, 32);
    for (const char *d : {"/d", "/d/e"}) ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), d), 0);
    for (const char *f : {"/d/f", "/g"}) ASSERT_EQ(fat_open(v.fs(), v.ctrl(), f), 0);
    v.damage([](std::string &) {});  // mounted again: nothing indexed
    EXPECT_FALSE(fat_path_indexed(v.ctrl(), "/", true)) << "not sole";
    v.ctrl()->sole = true;
    struct Case {
        const char *path;
        bool whole;
        bool fresh, root_listed, d_listed;
    };
    const Case cases[] = {
        {"/", true, false, true, true},
        {"/d", false, false, true, true},
        {"/d", true, false, false, true},
        {"//d//", true, false, false, true},
        {"/d/f", false, false, false, true},
        {"/d/e", true, false, false, false},
        {"/d/e/x", false, false, false, false},
        {"/nothing/x", false, false, true, true},
        {"/g/x", false, false, true, true},
    };
    const auto expect_all = [&](bool Case::*when, const char *stage) {
        for (const Case &c : cases)
            EXPECT_EQ(fat_path_indexed(v.ctrl(), c.path, c.whole), c.*when)
                << stage << ": " << c.path << (c.whole ? " whole" : "");
    };
    expect_all(&Case::fresh, "fresh");
    EXPECT_EQ(listing(v.fs(), v.ctrl(), "/"), ".\t..\td\tg");
    expect_all(&Case::root_listed, "/ listed");
    EXPECT_EQ(listing(v.fs(), v.ctrl(), "/d"), ".\t..\te\tf");
    expect_all(&Case::d_listed, "/d listed");
}

// In a process holding its image alone, a creation refused before it
// changed anything (a name taken, a full volume) keeps what is remembered:
// the FAT copy is not read again, so no index is dropped and the next
// creation walks nothing.
TEST(DirIndex, ARefusedCreationKeepsTheIndexes) {
    Volume v(128, 3);  // the root's block, /d's, and one more
    v.ctrl()->sole = true;
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    EXPECT_EQ(listing(v.fs(), v.ctrl(), "/"), ".\t..\td");
    ASSERT_EQ(v.ctrl()->dirs.dirs.count(0), 1u);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), EFDAE);
    EXPECT_EQ(v.ctrl()->dirs.dirs.count(0), 1u) << "a taken name dropped the root's index";
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/e"), 0);  // the last block
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/f"), ENMSD);
    EXPECT_EQ(v.ctrl()->dirs.dirs.count(0), 1u) << "a full volume dropped the root's index";
    EXPECT_TRUE(v.fat_on_disk());
    EXPECT_EQ(listing(v.fs(), v.ctrl(), "/"), ".\t..\td\te");
}

}  // namespace
