// The inode numbers the mount shows (the server's node ids), what they let
// find and ls -R see (a directory reached twice, a cycle), and the names
// of a listing that the kernel cannot take, left out and said once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "fake_volume.h"
#include "fat.h"
#include "mount_env.h"

using namespace std::string_literals;

namespace {

// The id of the slot-th entry of block on a volume of 64 blocks of 128
// bytes: a directory's is its "." entry's (slot 0), a file's its own.
uint64_t id(uint32_t block, uint32_t slot) {
    return blk_base_for(64) + uint64_t{block} * 128 + uint64_t{slot} * ENTRY_SIZE;
}

ino_t ino_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

// "name inode" of every entry readdir gives, in its order.
std::string inodes_listed(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "cannot open";
    std::string out;
    while (const dirent *e = readdir(d)) out += e->d_name + " "s + std::to_string(e->d_ino) + "\n";
    closedir(d);
    return out;
}

// The mount's own lines on its standard error (FUSE may add its own).
std::string said(const Child &mount) {
    std::istringstream in(read_file(mount.err_file));
    std::string out;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("dvol_mount:", 0) == 0) out += line + "\n";
    return out;
}

// Blocks: the root 0, /d 1 (., .., e, f, g, h), /d/e 2, the directory /x 3,
// /d's second block 4 (its one entry, e2), /d/e2 5.
TEST(MountIds, InodeNumbersAreTheServersIds) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    for (const char *d : {"/d", "/d/e"}) ASSERT_EQ(env.tool("dvol_mkdir", {d}).status, 0);
    for (const char *f : {"/d/f", "/d/g", "/d/h", "/x"}) ASSERT_EQ(env.tool("dvol_mkfile", {f}).status, 0);
    for (const char *d : {"/x", "/d/e2"}) ASSERT_EQ(env.tool("dvol_mkdir", {d}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    EXPECT_EQ(ino_of(m), id(0, 0));
    // a directory has one number whichever way reaches it
    for (const char *p : {"/d", "/d/.", "/d/e/..", "/d/e2/../e/.."}) EXPECT_EQ(ino_of(m + p), id(1, 0)) << p;
    EXPECT_EQ(ino_of(m + "/d/e"), id(2, 0));
    EXPECT_EQ(ino_of(m + "/d/f"), id(1, 3));
    EXPECT_EQ(ino_of(m + "/d/e2"), id(5, 0));
    // a directory and a file of one name: the directory is shown
    EXPECT_EQ(ino_of(m + "/x"), id(3, 0));
    const std::string d = std::to_string(id(1, 0));
    EXPECT_EQ(inodes_listed(m + "/d"),
              ". " + d + "\n.. " + std::to_string(id(0, 0)) + "\ne " + std::to_string(id(2, 0)) +
                  "\nf " + std::to_string(id(1, 3)) + "\ng " + std::to_string(id(1, 4)) +
                  "\nh " + std::to_string(id(1, 5)) + "\ne2 " + std::to_string(id(5, 0)) + "\n");
    // what the listing handed over is what a stat says
    EXPECT_EQ(ino_of(m + "/d/h"), id(1, 5));
    EXPECT_EQ(ino_of(m + "/d/e2/."), id(5, 0));
}

constexpr uint64_t ROOT = 268;  // the root's id on a volume of 64 blocks
constexpr uint64_t SUB = 396;

FakeNode dir(uint64_t id, uint32_t entries, const std::string &name) {
    return {.kind = 1, .length = entries, .id = id, .name = name};
}
FakeNode file(uint64_t id, uint32_t length, const std::string &name) {
    return {.kind = 2, .length = length, .id = id, .name = name};
}

// A subdirectory entry whose first block is the root's, as a damaged image
// may hold, and one further down that leads back to the root too: find and
// ls -R see the loops and end, each with its own message.
TEST(MountIds, FindAndLsStopAtACycle) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    FakeVolume fake(env.dir.path, {{ROOT, {dir(ROOT, 5, "."), dir(ROOT, 5, ".."), file(328, 3, "f"),
                                           dir(ROOT, 5, "c"), dir(SUB, 3, "s")}},
                                   {SUB, {dir(SUB, 3, "."), dir(ROOT, 5, ".."), dir(ROOT, 5, "up")}}},
                    ROOT);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    RunResult r = env.sh("LC_ALL=C find mnt");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "mnt\nmnt/f\nmnt/s\n");
    EXPECT_EQ(r.err,
              "find: File system loop detected; 'mnt/c' is part of the same file system loop as 'mnt'.\n"
              "find: File system loop detected; 'mnt/s/up' is part of the same file system loop as 'mnt'.\n");
    r = env.sh("LC_ALL=C ls -R mnt");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "mnt:\nc\nf\ns\n\nmnt/s:\nup\n");
    EXPECT_EQ(r.err, "ls: mnt/c: not listing already-listed directory\n"
                     "ls: mnt/s/up: not listing already-listed directory\n");
    EXPECT_EQ(env.unmount(m), 0);
}

// Every name the kernel cannot take is left out, once said on the mount's
// standard error however often the directory is listed; the rest shows.
TEST(MountIds, NamesTheKernelCannotTakeAreLeftOut) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    const std::vector<FakeNode> root = {
        dir(ROOT, 14, "."), dir(ROOT, 14, ".."), file(308, 1, "good"), file(328, 0, ""),
        file(348, 0, "a/b"), dir(SUB, 3, "."), dir(SUB, 3, ".."), file(408, 0, "tab\t"),
        file(428, 0, "eight_ok"), file(448, 0, "ninechars"), file(468, 0, "del\x7f"),
        dir(SUB, 3, "sub"), file(508, 0, "\xc3\xa9t\xc3\xa9"), file(528, 0, "q\"\\")};
    FakeVolume fake(env.dir.path,
                    {{ROOT, root}, {SUB, {dir(SUB, 3, "."), dir(ROOT, 14, ".."), file(436, 2, "x/y")}}},
                    ROOT);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string shown = ".\n..\neight_ok\ngood\nq\"\\\nsub\n\xc3\xa9t\xc3\xa9\n";
    for (int twice = 0; twice < 2; twice++) {
        RunResult r = env.sh("LC_ALL=C ls -a mnt");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, shown);
        EXPECT_EQ(r.err, "");
        r = env.sh("LC_ALL=C ls -a mnt/sub");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, ".\n..\n");
    }
    EXPECT_EQ(said(env.mounts[0]),
              "dvol_mount: /: the name \"\" is left out of the listing: it is empty\n"
              "dvol_mount: /: the name \"a/b\" is left out of the listing: it holds a '/'\n"
              "dvol_mount: /: the name \".\" is left out of the listing: only the first two "
              "entries are \".\" and \"..\"\n"
              "dvol_mount: /: the name \"..\" is left out of the listing: only the first two "
              "entries are \".\" and \"..\"\n"
              "dvol_mount: /: the name \"tab\\x09\" is left out of the listing: it holds a "
              "control byte\n"
              "dvol_mount: /: the name \"ninechars\" is left out of the listing: it is longer "
              "than 8 bytes\n"
              "dvol_mount: /: the name \"del\\x7f\" is left out of the listing: it holds a "
              "control byte\n"
              "dvol_mount: /sub: the name \"x/y\" is left out of the listing: it holds a '/'\n");
    EXPECT_EQ(env.unmount(m), 0);
}

// However many unshowable names a server lists, the lines about them stay
// bounded: 1,024 said, then one that says no more are, and then nothing.
TEST(MountIds, LinesAboutLeftOutNamesAreBounded) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    std::vector<FakeNode> root = {dir(ROOT, 0, "."), dir(ROOT, 0, ".."), file(300, 0, "kept")};
    for (int i = 0; i < 1100; i++) root.push_back(file(400 + uint64_t(i), 0, "b/" + std::to_string(i)));
    root.push_back(dir(SUB, 3, "sub"));
    FakeVolume fake(env.dir.path,
                    {{ROOT, root}, {SUB, {dir(SUB, 3, "."), dir(ROOT, 0, ".."), file(436, 2, "x/y")}}},
                    ROOT);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    for (int twice = 0; twice < 2; twice++) {
        EXPECT_EQ(env.sh("LC_ALL=C ls mnt").out, "kept\nsub\n");
        EXPECT_EQ(env.sh("LC_ALL=C ls mnt/sub").out, "");
    }
    std::string want;
    for (int i = 0; i < 1024; i++)
        want += "dvol_mount: /: the name \"b/" + std::to_string(i) +
                "\" is left out of the listing: it holds a '/'\n";
    want += "dvol_mount: more names are left out of listings than are said\n";
    EXPECT_EQ(said(env.mounts[0]), want);
    EXPECT_EQ(env.unmount(m), 0);
}

}  // namespace
