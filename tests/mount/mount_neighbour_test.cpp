// The mount talks only to a socket that belongs to tmp/'s owner or to root:
// one found at start is refused then, in one line and with status 1; a
// server that answers later as another user counts as no server (EIO)
// (without the check, the call would wait on a listener that never answers).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "mount_env.h"
#include "neighbour.h"

namespace {

#define SKIP_WITHOUT_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user"

std::string real(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? buf : path;
}

// Refused before FUSE is asked for anything: no /dev/fuse needed.
TEST(MountNeighbour, ASocketOfANeighbourIsRefusedAtStart) {
    SKIP_WITHOUT_ROOT();
    MountEnv env(128, 16);
    ASSERT_EQ(chmod(env.file("tmp").c_str(), 01777), 0);
    const NeighbourSocket s(env.file("tmp/dvolsock"), 0, NEIGHBOUR_UID);
    ASSERT_EQ(mkdir(env.file("mnt").c_str(), 0755), 0);
    const RunResult r = run({bin("dvol_mount"), "-f", env.file("mnt")}, env.dir.path);
    const std::string tmp = real(env.file("tmp"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dvol_mount: " + tmp + "/dvolsock belongs to uid " +
                         std::to_string(NEIGHBOUR_UID) + ", neither the owner of " + tmp +
                         " (uid 0) nor root: refused\n");
    EXPECT_FALSE(is_mount_point(env.file("mnt")));
}

TEST(MountNeighbour, APeerOfANeighbourIsNoServer) {
    SKIP_WITHOUT_FUSE();
    SKIP_WITHOUT_ROOT();
    MountEnv env(128, 16);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    // the server goes (and takes its socket file with it); a neighbour's
    // listener takes its place, in a file that is root's
    EXPECT_EQ(env.stop_server(), 1);
    const NeighbourSocket s(env.file("tmp/dvolsock"), NEIGHBOUR_UID, 0);
    struct stat st;
    EXPECT_EQ(stat((m + "/x").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
}

}  // namespace
