// -o uid=, gid=, umask=, fmask=, dmask=: the owners and modes that files
// and directories show, as on FAT mounts; and the served folder as the
// file system's name in the mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mount_env.h"
#include "named.h"

namespace {

struct OwnerCase {
    const char *name;
    std::vector<std::string> options;
    mode_t file_mode, dir_mode;
    uid_t uid;  // -1: the mounting user's
    gid_t gid;
};

constexpr uid_t MINE = static_cast<uid_t>(-1);
constexpr gid_t MY_GROUP = static_cast<gid_t>(-1);

const OwnerCase owner_cases[] = {
    {"none", {}, 0644, 0755, MINE, MY_GROUP},
    {"uid_and_gid", {"-o", "uid=1234,gid=99"}, 0644, 0755, 1234, 99},
    {"umask_both_kinds", {"-o", "umask=027"}, 0750, 0750, MINE, MY_GROUP},
    {"fmask_alone", {"-o", "fmask=0111"}, 0666, 0755, MINE, MY_GROUP},
    {"dmask_alone", {"-o", "dmask=077"}, 0644, 0700, MINE, MY_GROUP},
    {"fmask_wins_over_umask", {"-o", "fmask=133,umask=002"}, 0644, 0775, MINE, MY_GROUP},
    {"separate_o_options", {"-o", "uid=7", "-o", "dmask=0"}, 0644, 0777, 7, MY_GROUP},
};

class MountOwners : public testing::TestWithParam<OwnerCase> {};

TEST_P(MountOwners, FilesAndDirectoriesShowThem) {
    SKIP_WITHOUT_FUSE();
    const OwnerCase &c = GetParam();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkdir", {"/d"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/d/f"}).status, 0);
    const std::string m = env.mount("mnt", c.options);
    ASSERT_NE(m, "");
    const uid_t uid = c.uid == MINE ? getuid() : c.uid;
    const gid_t gid = c.gid == MY_GROUP ? getgid() : c.gid;
    struct Shown {
        std::string path;
        mode_t mode;
    };
    // as stat shows them, the root included
    for (const Shown &s : {Shown{m, S_IFDIR | c.dir_mode}, Shown{m + "/d", S_IFDIR | c.dir_mode},
                           Shown{m + "/d/f", S_IFREG | c.file_mode}}) {
        struct stat st;
        ASSERT_EQ(stat(s.path.c_str(), &st), 0) << s.path;
        EXPECT_EQ(st.st_mode, s.mode) << s.path;
        EXPECT_EQ(st.st_uid, uid) << s.path;
        EXPECT_EQ(st.st_gid, gid) << s.path;
        // the mode shown may be set again, as without options
        EXPECT_EQ(chmod(s.path.c_str(), s.mode & 07777), 0) << s.path;
    }
    char line[64];
    snprintf(line, sizeof line, "%o %u %u\n", unsigned(c.file_mode), unsigned(uid), unsigned(gid));
    EXPECT_EQ(env.sh("stat -c '%a %u %g' mnt/d/f").out, line);
}

INSTANTIATE_TEST_SUITE_P(Options, MountOwners, testing::ValuesIn(owner_cases), NamedCase{});

TEST(MountName, IsTheServedFolderUnlessGiven) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string plain = env.mount("plain");
    ASSERT_NE(plain, "");
    EXPECT_EQ(mount_line(plain), env.dir.path + " fuse.dvol");
    const std::string named = env.mount("named", {"-o", "fsname=vol1,subtype=mine"});
    ASSERT_NE(named, "");
    EXPECT_EQ(mount_line(named), "vol1 fuse.mine");
    EXPECT_EQ(env.sh("df --output=source plain | tail -n 1").out, env.dir.path + "\n");
}

#define CACHING_REFUSED(option)                                                         \
    "dvol_mount: -o " option ": refused: the mount keeps entries and attributes exactly " \
    "while the server tells it of every change, and nothing otherwise\n"

struct BadOption {
    const char *name;
    std::string option;
    std::string err;
};

const BadOption bad_options[] = {
    {"umask_over_0777", "umask=1000", "dvol_mount: umask=1000: a mask is at most 0777\n"},
    {"dmask_over_0777", "dmask=7777", "dvol_mount: dmask=7777: a mask is at most 0777\n"},
    {"uid_not_a_number", "uid=abc", "fuse: invalid parameter in option `uid=abc'\n"},
    {"fmask_not_octal", "fmask=9", "fuse: invalid parameter in option `fmask=9'\n"},
    // what the kernel keeps is the mount's to settle: honouring these would
    // show lengths and names older than the server's
    {"attr_timeout", "attr_timeout=5", CACHING_REFUSED("attr_timeout=5")},
    {"entry_timeout", "entry_timeout=5", CACHING_REFUSED("entry_timeout=5")},
    {"negative_timeout", "negative_timeout=1", CACHING_REFUSED("negative_timeout=1")},
    {"ac_attr_timeout", "ac_attr_timeout=2", CACHING_REFUSED("ac_attr_timeout=2")},
    {"kernel_cache", "kernel_cache", CACHING_REFUSED("kernel_cache")},
    {"auto_cache", "auto_cache", CACHING_REFUSED("auto_cache")},
    {"writeback_cache", "writeback_cache", CACHING_REFUSED("writeback_cache")},
    // one line for the first, however many are given
    {"several_one_line", "uid=7,entry_timeout=5,attr_timeout=5,kernel_cache",
     CACHING_REFUSED("entry_timeout=5")},
};

class MountBadOption : public testing::TestWithParam<BadOption> {};

// Refused before anything is mounted, with status 3.
TEST_P(MountBadOption, EndsWithStatusThree) {
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(mkdir(env.file("mnt").c_str(), 0755), 0);
    RunResult r = run({bin("dvol_mount"), "-f", "-o", GetParam().option, "mnt"}, env.dir.path);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_FALSE(is_mount_point(env.file("mnt")));
}

INSTANTIATE_TEST_SUITE_P(Options, MountBadOption, testing::ValuesIn(bad_options), NamedCase{});

}  // namespace
