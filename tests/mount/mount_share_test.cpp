// Mounts among other users of one server: two mounts and the tools see each
// other's changes at once, appends from two mounts all land, and a server
// that goes away neither holds the mount up nor is held up by it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mount_env.h"

namespace {

std::string read_all(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return "<" + std::string(strerror(errno)) + ">";
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fd);
    return out;
}

bool write_all(int fd, const std::string &s) {
    return write(fd, s.data(), s.size()) == ssize_t(s.size());
}

TEST(MountShare, TwoMountsAndTheToolsSeeEachOtherAtOnce) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string a = env.mount("a"), b = env.mount("b");
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    struct stat st;
    EXPECT_EQ(stat((b + "/f").c_str(), &st), -1);  // not there yet, and not remembered so
    const int fd = open((a + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, "abc"));
    ASSERT_EQ(stat((b + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(read_all(b + "/f"), "abc");
    // the tools' changes, seen by both mounts
    ASSERT_EQ(env.tool("dvol_append", {"/f", "xyz"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkdir", {"/t"}).status, 0);
    EXPECT_EQ(read_all(a + "/f"), "abcxyz");
    EXPECT_EQ(read_all(b + "/f"), "abcxyz");
    EXPECT_EQ(env.sh("ls a; ls b").out, "f\nt\nf\nt\n");
    // a write from the offset this mount last knew, now behind the end:
    // answered once queued, its failure is the answer of the next call on
    // the file (close's here), and nothing of it lands
    EXPECT_EQ(write(fd, "!", 1), 1);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(env.tool("dvol_read", {"/f", "0", "10"}).out, "dvol_read: read: /f \"abcxyz\"\n");
}

// O_APPEND writers on two mounts of one file: every write goes to the end
// as it stands, whatever the kernel of each mount thinks the size is. Each
// mount's writes land in their order; between the mounts the order is the
// one their windows reached the server in.
TEST(MountShare, AppendsFromTwoMountsAllLand) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string a = env.mount("a"), b = env.mount("b");
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    ASSERT_EQ(env.tool("dvol_mkfile", {"/log"}).status, 0);
    const int fa = open((a + "/log").c_str(), O_WRONLY | O_APPEND);
    const int fb = open((b + "/log").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    std::string expected_a, expected_b;
    for (int i = 0; i < 20; i++) {
        const std::string ra = "a" + std::to_string(i) + ";", rb = "b" + std::to_string(i) + ";";
        ASSERT_TRUE(write_all(fa, ra));
        ASSERT_TRUE(write_all(fb, rb));
        expected_a += ra;
        expected_b += rb;
    }
    EXPECT_EQ(close(fa), 0);
    EXPECT_EQ(close(fb), 0);
    const std::string got = read_all(a + "/log");
    EXPECT_EQ(read_all(b + "/log"), got);
    ASSERT_EQ(got.size(), expected_a.size() + expected_b.size());
    // each mount's records, taken out in the order they lie: all whole, in
    // the order written
    std::string from_a, from_b;
    for (size_t at = 0; at < got.size();) {
        const size_t end = got.find(';', at);
        ASSERT_NE(end, std::string::npos);
        (got[at] == 'a' ? from_a : from_b) += got.substr(at, end + 1 - at);
        at = end + 1;
    }
    EXPECT_EQ(from_a, expected_a);
    EXPECT_EQ(from_b, expected_b);
    EXPECT_EQ(env.fsck().status, 0);
}

// SIGINT stops the server although a mount is there; the mount then
// answers EIO, and serves again once a server is back.
TEST(MountShare, ServerStopsGoesAndComesBack) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
    // an idle mount keeps no connection: the drain ends (a hang fails by
    // the test's time-out)
    EXPECT_EQ(env.stop_server(), 1);
    struct stat st;
    EXPECT_EQ(stat((m + "/d").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(stat((m + "/d").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Without -f the mount goes to the background once it is in place, with
// the socket path made absolute; fusermount3 -u ends it, and -o options
// reach FUSE.
TEST(MountShare, BackgroundMountEndsWithFusermount) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(mkdir(env.file("bg").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(env.file("ro").c_str(), 0755), 0);
    RunResult r = env.tool("dvol_mount", {"bg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(is_mount_point(env.file("bg")));
    r = env.tool("dvol_mount", {"-o", "ro", "ro"});
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(is_mount_point(env.file("ro")));
    EXPECT_EQ(mkdir(env.file("bg/d").c_str(), 0755), 0);
    EXPECT_EQ(mkdir(env.file("ro/e").c_str(), 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(env.sh("ls ro").out, "d\n");
    EXPECT_EQ(env.sh("fusermount3 -u bg && fusermount3 -u ro").status, 0);
    EXPECT_FALSE(is_mount_point(env.file("bg")));
    EXPECT_FALSE(is_mount_point(env.file("ro")));
    // both have let go of the server
    EXPECT_EQ(env.stop_server(), 1);
}

}  // namespace
