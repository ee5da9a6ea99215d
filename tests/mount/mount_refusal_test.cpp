// What the mount refuses, with which errno, and that a refusal (or a change
// that changes nothing) leaves the image exactly as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "mount_env.h"
#include "named.h"

namespace {

// errno after the call, 0 when it succeeded.
int errno_of(int result) { return result < 0 ? errno : 0; }

// Opens path with flags and writes what at off (pwrite) or at the stream's
// position (off < 0): the errno of the first step that fails.
int write_to(const std::string &path, int flags, const std::string &what, off_t off = -1) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) return errno;
    const ssize_t n = off < 0 ? write(fd, what.data(), what.size())
                              : pwrite(fd, what.data(), what.size(), off);
    const int e = n < 0 ? errno : 0;
    close(fd);
    return e;
}

struct Call {
    const char *name;
    // on the mount point m, which holds /d/f ("hello"), /e (empty) and /g/
    std::function<int(const std::string &m)> call;
    int expected;  // errno, 0 for a call that succeeds and changes nothing
};

const Call calls[] = {
    {"unlink", [](auto &m) { return errno_of(unlink((m + "/d/f").c_str())); }, EPERM},
    {"rmdir", [](auto &m) { return errno_of(rmdir((m + "/g").c_str())); }, EPERM},
    {"rename", [](auto &m) { return errno_of(rename((m + "/d/f").c_str(), (m + "/d/h").c_str())); },
     EPERM},
    {"hard_link", [](auto &m) { return errno_of(link((m + "/d/f").c_str(), (m + "/d/h").c_str())); },
     EPERM},
    {"symlink", [](auto &m) { return errno_of(symlink("f", (m + "/d/h").c_str())); }, EPERM},
    {"truncate_shorter", [](auto &m) { return errno_of(truncate((m + "/d/f").c_str(), 2)); }, EPERM},
    {"truncate_longer", [](auto &m) { return errno_of(truncate((m + "/d/f").c_str(), 9)); }, EPERM},
    {"open_truncating_a_file_with_bytes",
     [](auto &m) { return write_to(m + "/d/f", O_WRONLY | O_TRUNC, "x"); }, EPERM},
    {"write_at_the_start", [](auto &m) { return write_to(m + "/d/f", O_WRONLY, "x", 0); }, EPERM},
    {"write_past_the_end", [](auto &m) { return write_to(m + "/d/f", O_WRONLY, "x", 6); }, EPERM},
    {"fifo", [](auto &m) { return errno_of(mkfifo((m + "/p").c_str(), 0644)); }, EPERM},
    {"chmod_to_another_mode", [](auto &m) { return errno_of(chmod((m + "/d/f").c_str(), 0600)); },
     EPERM},
    {"chmod_directory_to_another_mode",
     [](auto &m) { return errno_of(chmod((m + "/g").c_str(), 0700)); }, EPERM},
    {"chown_to_another_owner",
     [](auto &m) { return errno_of(chown((m + "/d/f").c_str(), getuid() + 1, gid_t(-1))); },
     EPERM},
    {"mkdir_of_nine", [](auto &m) { return errno_of(mkdir((m + "/ninechars").c_str(), 0755)); },
     ENAMETOOLONG},
    {"create_of_nine", [](auto &m) { return write_to(m + "/d/ninechars", O_WRONLY | O_CREAT, ""); },
     ENAMETOOLONG},
    // a name over 8 bytes is too long wherever it is met, a lookup too
    {"stat_of_nine",
     [](auto &m) {
         struct stat st;
         return errno_of(stat((m + "/ninechars").c_str(), &st));
     },
     ENAMETOOLONG},
    {"open_of_nine", [](auto &m) { return write_to(m + "/d/ninechars", O_RDONLY, ""); },
     ENAMETOOLONG},
    // the limit counts bytes: five two-byte letters are ten
    {"mkdir_of_five_two_byte_letters",
     [](auto &m) {
         return errno_of(mkdir((m + "/\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9").c_str(), 0755));
     },
     ENAMETOOLONG},
    // the volume refuses new names with control bytes (EBADARG): EINVAL
    {"mkdir_with_a_tab", [](auto &m) { return errno_of(mkdir((m + "/a\tb").c_str(), 0755)); },
     EINVAL},
    {"mkdir_with_a_newline", [](auto &m) { return errno_of(mkdir((m + "/a\nb").c_str(), 0755)); },
     EINVAL},
    {"mkdir_with_an_escape", [](auto &m) { return errno_of(mkdir((m + "/\x1b[m").c_str(), 0755)); },
     EINVAL},
    {"create_with_a_delete",
     [](auto &m) { return write_to(m + "/d/ab\x7f", O_WRONLY | O_CREAT, ""); }, EINVAL},
    {"create_with_a_unit_separator",
     [](auto &m) { return write_to(m + "/\x1f", O_WRONLY | O_CREAT, ""); }, EINVAL},
    {"mkdir_existing", [](auto &m) { return errno_of(mkdir((m + "/d").c_str(), 0755)); }, EEXIST},
    {"stat_missing",
     [](auto &m) {
         struct stat st;
         return errno_of(stat((m + "/none").c_str(), &st));
     },
     ENOENT},
    // what the mount shows may be set again, and times are accepted unkept
    {"chmod_to_the_mode_shown", [](auto &m) { return errno_of(chmod((m + "/d/f").c_str(), 0644)); },
     0},
    {"chown_to_the_owner_shown",
     [](auto &m) { return errno_of(chown((m + "/d/f").c_str(), getuid(), getgid())); }, 0},
    {"truncate_to_the_size", [](auto &m) { return errno_of(truncate((m + "/d/f").c_str(), 5)); }, 0},
    {"open_truncating_an_empty_file",
     [](auto &m) { return write_to(m + "/e", O_WRONLY | O_TRUNC, ""); }, 0},
    {"utimens", [](auto &m) { return errno_of(utimensat(AT_FDCWD, (m + "/d/f").c_str(), nullptr, 0)); },
     0},
};

class MountRefusal : public testing::TestWithParam<Call> {};

TEST_P(MountRefusal, GivesItsErrnoAndLeavesTheImageAsItWas) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkdir", {"/d"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkdir", {"/g"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/d/f"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/e"}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/d/f", "hello"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string before = read_file(env.image);

    const int got = GetParam().call(m);
    EXPECT_EQ(got, GetParam().expected) << "got " << strerror(got);
    EXPECT_EQ(read_file(env.image), before);
    RunResult r = env.fsck();
    EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Calls, MountRefusal, testing::ValuesIn(calls), NamedCase{});

// A write larger than the room left writes what fits; the next one finds
// no room, and nothing changes with it.
TEST(MountFull, ShortWriteThenNoSpace) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 8);  // blocks 1 to 7 free
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const int fd = open((m + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string data(2000, 'z');
    EXPECT_EQ(write(fd, data.data(), data.size()), 7 * 128);
    const std::string full = read_file(env.image);
    EXPECT_EQ(write(fd, data.data(), 10), -1);
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
    EXPECT_EQ(errno_of(mkdir((m + "/d").c_str(), 0755)), ENOSPC);
    EXPECT_EQ(read_file(env.image), full);
    EXPECT_EQ(env.tool("dvol_read", {"/f", "890", "10"}).out, "dvol_read: read: /f \"zzzzzz\"\n");
    EXPECT_EQ(env.fsck().status, 0);
}

}  // namespace
