// The places the server serves through: it refuses a socket folder that
// others control, and the socket it makes is never writable by everyone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "named.h"
#include "peer.h"

namespace {

const std::string ROOT("/\0", 2);
constexpr int UNTRUSTED = 5;

struct FolderCase {
    const char *name;
    mode_t mode;  // of tmp/, set after it is made
    std::string err;
};

const FolderCase refused_folders[] = {
    {"world_writable", 0777,
     "server: ./tmp may be written by others (mode 0777) and has no sticky bit; not serving "
     "from it\n"},
    {"group_writable", 0775,
     "server: ./tmp may be written by others (mode 0775) and has no sticky bit; not serving "
     "from it\n"},
};

class UntrustedFolder : public testing::TestWithParam<FolderCase> {};

// One line, status 5, no socket, the image untouched.
TEST_P(UntrustedFolder, IsRefused) {
    const FolderCase &c = GetParam();
    Served s;
    ASSERT_EQ(chmod(s.dir.file("tmp").c_str(), c.mode), 0);
    const std::string before = read_file(s.image);
    const RunResult r = run({bin("server"), "v.img"}, s.dir.path);
    EXPECT_EQ(r.status, UNTRUSTED);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(s.sock()));
    EXPECT_EQ(read_file(s.image), before);
}

INSTANTIATE_TEST_SUITE_P(Server, UntrustedFolder, testing::ValuesIn(refused_folders), NamedCase{});

TEST(UntrustedFolder, ALinkIsNoFolder) {
    Served s;
    ASSERT_EQ(rmdir(s.dir.file("tmp").c_str()), 0);
    ASSERT_EQ(mkdir(s.dir.file("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink("real", s.dir.file("tmp").c_str()), 0);
    const RunResult r = run({bin("server"), "v.img"}, s.dir.path);
    EXPECT_EQ(r.status, UNTRUSTED);
    EXPECT_EQ(r.err, "server: ./tmp is not a folder; not serving from it\n");
}

// Needs root, to give the folder away.
TEST(UntrustedFolder, AnotherUsersFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give tmp/ to uid 65534";
    Served s;
    ASSERT_EQ(chown(s.dir.file("tmp").c_str(), 65534, 65534), 0);
    const RunResult r = run({bin("server"), "v.img"}, s.dir.path);
    EXPECT_EQ(r.status, UNTRUSTED);
    EXPECT_EQ(r.err,
              "server: ./tmp belongs to uid 65534, neither this server's user (uid 0) nor "
              "root; not serving from it\n");
}

// A sticky folder that everyone may write to, as /tmp is, is served from.
TEST(TrustedFolder, StickyAndWorldWritable) {
    Served s;
    ASSERT_EQ(chmod(s.dir.file("tmp").c_str(), 01777), 0);
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', ROOT), frame('0', ".\t.."));
}

// Under a umask that takes nothing away, the socket keeps its group's
// permission but is not writable by everyone.
TEST(SocketMode, NeverWritableByEveryone) {
    Served s;
    const mode_t was = umask(0);
    const bool started = s.start();
    umask(was);
    ASSERT_TRUE(started);
    struct stat st;
    ASSERT_EQ(lstat(s.sock().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, mode_t(0775));
}

}  // namespace
