// Everyday use of a kernel mount: the shell's tools on the volume, and the
// bytes they leave judged through the mount, the image and the checker.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "image.h"
#include "mount_env.h"
#include "pattern.h"

namespace {

// Lengths around the 1024-byte blocks of the test volumes, up to 300 KiB.
const std::vector<size_t> kLengths = {0, 1, 1023, 1024, 1025, 4096, 65537, 300 * 1024};

// A file's bytes with zeros where a string-minded path would stop.
std::string content(uint32_t seed, size_t n) {
    std::string s = pattern(seed, n);
    for (size_t i = 0; i < n; i += 97) s[i] = '\0';
    return s;
}

uint32_t free_blocks(const std::string &image) {
    Mounted m(image);
    EXPECT_TRUE(m.ok());
    return fat_free_blocks(&m.ctrl);
}

TEST(MountUse, ShellToolsWriteAndReadBackEveryByte) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(1024, 4096);
    ASSERT_TRUE(env.start_server());
    ASSERT_NE(env.mount("mnt"), "");
    ASSERT_EQ(mkdir(env.file("src").c_str(), 0755), 0);
    std::string script = "mkdir -p mnt/a/b/c";
    std::string ls_expected, find_expected = ".\n./a\n./a/b\n./a/b/c\n";
    for (size_t i = 0; i < kLengths.size(); i++) {
        const std::string name = "f" + std::to_string(i);
        write_file(env.file("src/" + name), content(uint32_t(i), kLengths[i]));
        script += " && cp src/" + name + " mnt/a/b/c/" + name + " && cmp src/" + name +
                  " mnt/a/b/c/" + name;
        ls_expected += std::to_string(kLengths[i]) + " " + name + "\n";
        find_expected += "./a/b/c/" + name + "\n";
    }
    RunResult r = env.sh(script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    r = env.sh("LC_ALL=C ls -l mnt/a/b/c | awk 'NR > 1 {print $5, $9}'");
    EXPECT_EQ(r.out, ls_expected);
    r = env.sh("cd mnt && LC_ALL=C find . | LC_ALL=C sort");
    EXPECT_EQ(r.out, find_expected);
    EXPECT_EQ(env.sh("cat mnt/a/b/c/f2").out, content(2, 1023));

    r = env.sh("printf 'one\\n' > mnt/a/log && printf 'two\\n' >> mnt/a/log && cat mnt/a/log");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "one\ntwo\n");
    // the tools see what the mount wrote
    EXPECT_EQ(env.tool("dvol_read", {"/a/log", "4", "3"}).out, "dvol_read: read: /a/log \"two\"\n");

    // df: the volume's blocks of 1 KiB, those in use and those free
    const uint32_t free_now = free_blocks(env.image);
    r = env.sh("df -B1024 mnt | awk 'NR == 2 {print $2, $3, $4}'");
    EXPECT_EQ(r.out, "4096 " + std::to_string(4096 - free_now) + " " + std::to_string(free_now) +
                         "\n");
    EXPECT_EQ(env.fsck().status, 0);
}

// A small tree copied and unpacked into the mount comes back the same.
TEST(MountUse, TreeCopyAndArchive) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(1024, 4096);
    ASSERT_TRUE(env.start_server());
    ASSERT_NE(env.mount("mnt"), "");
    RunResult r = env.sh(
        "mkdir -p t/d1/d11 t/d2 && printf 'a' > t/d1/a && printf '' > t/d1/empty && "
        "head -c 5000 /dev/zero > t/d1/d11/zeros && printf 'c\\n' > t/d2/c && "
        "cp -r t mnt/t && diff -r t mnt/t && "
        "tar -cf t.tar -C t . && mkdir mnt/x && tar -xf t.tar -C mnt/x && diff -r t mnt/x");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(env.fsck().status, 0);
}

// As root, cp -a and tar -x set owners and modes of their own: a plain
// mount refuses those, -o quiet lets them pass unheeded.
TEST(MountUse, QuietLetsRootCopyWithOwnersAndModes) {
    SKIP_WITHOUT_FUSE();
    if (geteuid() != 0) GTEST_SKIP() << "needs root: owners are set only by root";
    MountEnv env(1024, 4096);
    ASSERT_TRUE(env.start_server());
    ASSERT_NE(env.mount("plain"), "");
    ASSERT_NE(env.mount("quiet", {"-o", "quiet"}), "");
    RunResult r = env.sh(
        "mkdir -p q/d && printf 'secret' > q/d/s && printf 'x' > q/x && chmod 0600 q/d/s && "
        "chmod 0700 q/d && chown 1234:1234 q/x && tar -cf q.tar -C q .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(env.sh("cp -a q plain/q").status, 0);
    r = env.sh("cp -a q quiet/q1 && diff -r q quiet/q1 && mkdir quiet/q2 && "
               "tar -xf q.tar -C quiet/q2 && diff -r q quiet/q2");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(env.fsck().status, 0);
}

// A directory and a file of one name: listed once, shown as the directory;
// the tools still reach the file.
TEST(MountUse, DirectoryWinsOverAFileOfItsName) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkdir", {"/x"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x"}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/x", "data"}).status, 0);
    ASSERT_NE(env.mount("mnt"), "");
    EXPECT_EQ(env.sh("ls -a mnt").out, ".\n..\nx\n");
    struct stat st;
    ASSERT_EQ(stat(env.file("mnt/x").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(env.tool("dvol_read", {"/x", "0", "4"}).out, "dvol_read: read: /x \"data\"\n");
}

TEST(MountUse, SocketPathTooLongIsRefusedAtStart) {
    TempDir dir;
    std::string deep = dir.path;
    while (deep.size() < 110) {
        deep += "/deeper";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    RunResult r = run({bin("dvol_mount"), "-f", "mnt"}, deep);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dvol_mount: the socket path " + deep +
                         "/tmp/dvolsock is longer than 108 bytes\n");
}

}  // namespace
