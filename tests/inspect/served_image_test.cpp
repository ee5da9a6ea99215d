// dvol_fsck and dvol_info on an image that a server holds: both read it
// beside the server, say first on standard error that a server holds it,
// and show the same figures as once it is stopped; and while they read an
// image that no server holds, a server may start on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "base.h"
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
        const Preload probe(LOCK_PROBE_LIBRARY,
                            {{"DVOL_LOCK_PROBE", dir.file("v.img")}, {"DVOL_LOCK_LOG", log}});
        r = run(argv, dir.path);
    }
    EXPECT_EQ(r.out, l.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(log), "free");
}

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
