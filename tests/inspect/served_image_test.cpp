// dvol_fsck and dvol_info on an image that a server holds: both read it
// beside the server, say first on standard error that a server holds it,
// and show the same figures as once it is stopped; a change that the server
// makes between the scan's reads is not taken for damage; and while they
// read an image that no server holds, a server may start on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "base.h"
#include "image.h"
#include "named.h"
#include "preload.h"
#include "process.h"
#include "tempdir.h"

namespace {

struct Look {
    const char *name;
    std::vector<std::string> args;  // after the program
    std::string out;
    std::string warning;  // standard error while the server holds the image
};

class ServedImage : public ::testing::TestWithParam<Look> {};

TEST_P(ServedImage, WarnsThatAServerHoldsItAndShowsTheSameFigures) {
    const Look &l = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_TRUE(make_base(dir.file("v.img")));
    std::vector<std::string> argv = {bin(l.name)};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    {
        Child server;
        ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
        const RunResult r = run(argv, dir.path);
        EXPECT_EQ(r.out, l.out);
        EXPECT_EQ(r.err, l.warning);
        EXPECT_EQ(r.status, 0);
        signal_child(server, SIGINT);
        EXPECT_EQ(wait_child(server), 1);
    }
    const RunResult stopped = run(argv, dir.path);
    EXPECT_EQ(stopped.out, l.out);
    EXPECT_EQ(stopped.err, "");
    EXPECT_EQ(stopped.status, 0);
}

// The check only tries the lock, to learn whether a server holds the
// image: a shared lock kept while it reads would turn away a server that
// starts meanwhile ("held by another server"), for a check that changes
// nothing.
TEST_P(ServedImage, LeavesTheLockFreeWhileItReads) {
    const Look &l = GetParam();
    TempDir dir;
    ASSERT_TRUE(make_base(dir.file("v.img")));
    std::vector<std::string> argv = {bin(l.name)};
    argv.insert(argv.end(), l.args.begin(), l.args.end());
    const std::string log = dir.file("lock");
    RunResult r;
    {
        const Preload probe(SCAN_PROBE_LIBRARY,
                            {{"DVOL_LOCK_PROBE", dir.file("v.img")}, {"DVOL_LOCK_LOG", log}});
        r = run(argv, dir.path);
    }
    EXPECT_EQ(r.out, l.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(log), "free");
}

// A server that finishes a first append after the scan has read the FAT
// and before it reads the directories: its entry names a block that the
// FAT read before calls free, which would be damage. The FAT read again
// after the walk differs, so the scan reads the image again and reports
// it as the append left it.
struct Between {
    const char *name;
    std::vector<std::string> args;
    std::string out;  // the image after the append
};

class ChangeBetweenReads : public ::testing::TestWithParam<Between> {};

TEST_P(ChangeBetweenReads, IsReadAgainNotTakenForDamage) {
    const Between &b = GetParam();
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    ASSERT_TRUE(make_base(dir.file("after.img")));
    {
        Mounted m(dir.file("after.img"));
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(fat_write(&m.dev, &m.ctrl, "/d/a1", "hello", 5), 0);
    }
    // the lock a server holds while it serves
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> argv = {bin(b.name)};
    argv.insert(argv.end(), b.args.begin(), b.args.end());
    RunResult r;
    {
        // reads 1 and 2 are the header and the FAT
        const Preload change(SCAN_PROBE_LIBRARY, {{"DVOL_CHANGE_AT", "3"},
                                                  {"DVOL_CHANGE_IMAGE", path},
                                                  {"DVOL_CHANGE_TO", dir.file("after.img")}});
        r = run(argv, dir.path);
    }
    close(held);
    EXPECT_EQ(read_file(path), read_file(dir.file("after.img")));
    EXPECT_EQ(r.out, b.out);
    EXPECT_EQ(r.err, std::string(b.name) +
                         ": v.img is held by a running server: its figures may be changing\n");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ChangeBetweenReads,
    ::testing::Values(
        Between{"dvol_fsck", {"v.img"},
                "dvol_fsck: v.img: 3 directories, 6 files, 210 bytes in files, 8 blocks used, 8 "
                "free, 0 lost\n"},
        Between{"dvol_info", {"v.img", "/d"},
                "dvol_info: v.img: block size 128, 16 blocks, image 2124 bytes\n"
                "dvol_info: space: 8 blocks used, 8 free, 0 lost; 210 bytes in 6 files; "
                "largest /d/f, 200 bytes\n"
                "dvol_info: map: 1 block per character ('.' free, 'd' directory, 'f' file, 'x' "
                "lost)\n"
                "dvol_info: 0 ddfffddf........\n"
                "dvol_info: d /d 140 bytes, 2 blocks from 1\n"
                "dvol_info:   f f 200 bytes, 2 blocks from 2\n"
                "dvol_info:   f a1 5 bytes, 1 block from 7\n"
                "dvol_info:   f a2 0 bytes, no block\n"
                "dvol_info:   f a3 0 bytes, no block\n"
                "dvol_info:   f a4 0 bytes, no block\n"}),
    NamedCase{});

INSTANTIATE_TEST_SUITE_P(
    Programs, ServedImage,
    ::testing::Values(
        Look{"dvol_fsck", {"v.img"},
             "dvol_fsck: v.img: 3 directories, 6 files, 205 bytes in files, 7 blocks used, 9 "
             "free, 0 lost\n",
             "dvol_fsck: v.img is held by a running server: its figures may be changing\n"},
        Look{"dvol_info", {"v.img", "/e"},
             "dvol_info: v.img: block size 128, 16 blocks, image 2124 bytes\n"
             "dvol_info: space: 7 blocks used, 9 free, 0 lost; 205 bytes in 6 files; "
             "largest /d/f, 200 bytes\n"
             "dvol_info: map: 1 block per character ('.' free, 'd' directory, 'f' file, 'x' "
             "lost)\n"
             "dvol_info: 0 ddfffdd.........\n"
             "dvol_info: d /e 40 bytes, 1 block from 6\n",
             "dvol_info: v.img is held by a running server: its figures may be changing\n"}),
    NamedCase{});

}  // namespace
