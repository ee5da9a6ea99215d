// What the mount answers by itself (extended attributes, names that cannot
// exist), what a listing hands the kernel (kinds and attributes with the
// names), and a name that became a directory.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mount_env.h"
#include "named.h"

namespace {

int errno_of(long result) { return result < 0 ? errno : 0; }

// Every call here is answered without a request: the server says nothing,
// where a request for a nine-letter name would print "Name Too Long".
TEST(MountView, AnswersWithoutTheServer) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string before = read_file(env.server.err_file);
    char value[16];
    // the volume keeps no extended attributes: the kernel learns it from
    // the first question and answers every later one itself
    for (int twice = 0; twice < 2; twice++) {
        EXPECT_EQ(errno_of(getxattr((m + "/f").c_str(), "user.x", value, sizeof value)), EOPNOTSUPP);
        EXPECT_EQ(errno_of(getxattr(m.c_str(), "security.selinux", value, sizeof value)), EOPNOTSUPP);
        EXPECT_EQ(errno_of(listxattr((m + "/f").c_str(), value, sizeof value)), EOPNOTSUPP);
        EXPECT_EQ(errno_of(setxattr((m + "/f").c_str(), "user.x", "v", 1, 0)), EOPNOTSUPP);
    }
    struct stat st;
    EXPECT_EQ(errno_of(stat((m + "/ninechars").c_str(), &st)), ENAMETOOLONG);
    EXPECT_EQ(errno_of(stat((m + "/ninechars/f").c_str(), &st)), ENAMETOOLONG);
    EXPECT_EQ(errno_of(mkdir((m + "/ninechars").c_str(), 0755)), ENAMETOOLONG);
    EXPECT_EQ(errno_of(open((m + "/ninechars").c_str(), O_WRONLY | O_CREAT, 0644)), ENAMETOOLONG);
    // a miss asked of the server is a question, not a refused change
    EXPECT_EQ(errno_of(stat((m + "/none").c_str(), &st)), ENOENT);
    EXPECT_EQ(read_file(env.server.err_file), before);
}

// "name kind" of every entry readdir gives, in its order.
std::string listed(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return "cannot open";
    std::string out;
    while (const dirent *e = readdir(d)) {
        const char *kind = e->d_type == DT_DIR ? "dir" : e->d_type == DT_REG ? "file" : "other";
        out += std::string(e->d_name) + " " + kind + "\n";
    }
    closedir(d);
    return out;
}

// One request lists kinds and lengths; a directory and a file of one name
// are one entry, the directory.
TEST(MountView, ListingCarriesKindsAndLengths) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    for (const char *d : {"/d", "/x", "/d/e"}) ASSERT_EQ(env.tool("dvol_mkdir", {d}).status, 0);
    for (const char *f : {"/x", "/d/f", "/d/g"}) ASSERT_EQ(env.tool("dvol_mkfile", {f}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/d/f", "hello"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    EXPECT_EQ(listed(m), ". dir\n.. dir\nd dir\nx dir\n");
    EXPECT_EQ(listed(m + "/d"), ". dir\n.. dir\ne dir\nf file\ng file\n");
    // sizes: 20 bytes per entry of a directory, the bytes of a file
    RunResult r = env.sh("LC_ALL=C ls -la mnt/d | awk 'NR > 1 {print $1, $5, $9}'");
    EXPECT_EQ(r.out, "drwxr-xr-x 100 .\ndrwxr-xr-x 100 ..\ndrwxr-xr-x 40 e\n"
                     "-rw-r--r-- 5 f\n-rw-r--r-- 0 g\n");
    r = env.sh("cd mnt && LC_ALL=C find . -type f");
    EXPECT_EQ(r.out, "./d/f\n./d/g\n");
}

// A directory made beside a file of its name shows, a second later as at
// once (mount_watch_test.cpp), as the directory.
TEST(MountView, DirectoryBesideAFileShowsAfterTheEntryTimeout) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    struct stat st;
    ASSERT_EQ(stat((m + "/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(env.tool("dvol_mkdir", {"/x"}).status, 0);
    usleep(1'200'000);  // past what the kernel once kept a name for
    ASSERT_EQ(stat((m + "/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

struct NameBytes {
    const char *name;
    std::string text;
    bool taken;  // else ENAMETOOLONG wherever it is met
};

// The limit is 8 bytes, whatever letters they make.
const NameBytes name_bytes[] = {
    {"eight_ascii", "abcdefgh", true},
    {"four_two_byte_letters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
    {"two_four_byte_letters", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80", true},
    {"nine_ascii", "abcdefghi", false},
    {"five_two_byte_letters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false},
    {"three_three_byte_letters", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", false},
};

class MountNameBytes : public testing::TestWithParam<NameBytes> {};

TEST_P(MountNameBytes, CountsBytesAtCreationAndLookup) {
    SKIP_WITHOUT_FUSE();
    const NameBytes &c = GetParam();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkdir", {"/g"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const int refused = c.taken ? 0 : ENAMETOOLONG;
    const std::string dir = m + "/" + c.text, file = m + "/g/" + c.text;
    EXPECT_EQ(errno_of(mkdir(dir.c_str(), 0755)), refused);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(fd < 0 ? errno : 0, refused);
    if (fd >= 0) close(fd);
    struct stat st;
    EXPECT_EQ(errno_of(stat(dir.c_str(), &st)), refused);
    EXPECT_EQ(errno_of(stat(file.c_str(), &st)), refused);
    EXPECT_EQ(errno_of(stat((dir + "/x").c_str(), &st)), c.taken ? ENOENT : ENAMETOOLONG);
    EXPECT_EQ(listed(m), ". dir\n.. dir\ng dir\n" + (c.taken ? c.text + " dir\n" : ""));
    EXPECT_EQ(listed(m + "/g"), ". dir\n.. dir\n" + (c.taken ? c.text + " file\n" : ""));
    // the volume holds the name's bytes as they were given
    EXPECT_EQ(env.tool("dvol_ls", {"/"}).out,
              "dvol_ls: listing /\n .\t..\tg" + (c.taken ? "\t" + c.text : "") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Names, MountNameBytes, testing::ValuesIn(name_bytes), NamedCase{});

}  // namespace
