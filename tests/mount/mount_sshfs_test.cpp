// The volume reached from another host: the standard sftp-server runs on a
// dvol mount and sshfs mounts what it serves, the two joined here by a
// socketpair (sshfs -o passive) as ssh would join them across machines.
// The everyday tools through sshfs see and leave exactly what the mount and
// the server's own tools see.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files.h"
#include "mount_env.h"
#include "pattern.h"
#include "sshfs_side.h"

namespace {

// A mount of the served volume, and sshfs over an sftp-server on it.
struct RemoteEnv {
    MountEnv env;
    sshfs_side ssh;
    std::string skipped;  // why sshfs could not be mounted, or ""

    explicit RemoteEnv(const std::vector<std::string> &mount_options)
        : env(1024, 4096) {
        EXPECT_TRUE(env.start_server());
        const std::string point = env.mount("mnt", mount_options);
        EXPECT_NE(point, "");
        skipped = sshfs_mount(&ssh, point, env.dir.path);
    }
    ~RemoteEnv() {
        // sshfs first: sftp-server holds files of the mount open
        if (skipped.empty()) {
            EXPECT_TRUE(sshfs_unmount(&ssh));
        }
    }
};

// sshfs or sftp-server missing here: the test says which and why
#define SKIP_WITHOUT_SSHFS(r)                                 \
    do {                                                      \
        if (!(r).skipped.empty()) {                           \
            GTEST_SKIP() << (r).skipped;                      \
        }                                                     \
    } while (0)

TEST(MountSshfs, CopyInAndOutByteForByte) {
    SKIP_WITHOUT_FUSE();
    RemoteEnv r({});
    SKIP_WITHOUT_SSHFS(r);
    // around the volume's 1024-byte blocks, and past sshfs's own pieces
    const std::vector<size_t> lengths = {0, 1, 1023, 1024, 1025, 65536, 200000, 1 << 20};
    ASSERT_EQ(r.env.sh("mkdir src back sshfs/in").status, 0);
    for (size_t i = 0; i < lengths.size(); i++) {
        const std::string name = "f" + std::to_string(i);
        write_file(r.env.file("src/" + name), pattern(uint32_t(i + 7), lengths[i]));
    }
    RunResult res = r.env.sh("for f in src/*; do cp $f sshfs/in/ || exit 1; done && "
                             "for f in src/*; do cp sshfs/in/${f#src/} back/ || exit 1; done");
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.err, "");
    for (size_t i = 0; i < lengths.size(); i++) {
        const std::string name = "f" + std::to_string(i);
        const std::string want = pattern(uint32_t(i + 7), lengths[i]);
        EXPECT_EQ(read_file(r.env.file("back/" + name)), want) << name;
        // the same bytes through the mount itself and on the server
        EXPECT_EQ(read_file(r.env.file("mnt/in/" + name)), want) << name;
    }
    res = r.env.tool("dvol_read", {"/in/f2", "1020", "3"});
    EXPECT_EQ(res.out, "dvol_read: read: /in/f2 \"" + pattern(9, 1023).substr(1020) + "\"\n");
    EXPECT_EQ(r.env.fsck().status, 0);
}

TEST(MountSshfs, ListingShowsNamesKindsAndLengths) {
    SKIP_WITHOUT_FUSE();
    RemoteEnv r({});
    SKIP_WITHOUT_SSHFS(r);
    // made by the server's tools, not through sshfs: nothing it remembers
    ASSERT_EQ(r.env.tool("dvol_mkdir", {"/d"}).status, 0);
    ASSERT_EQ(r.env.tool("dvol_mkdir", {"/d/sub"}).status, 0);
    ASSERT_EQ(r.env.tool("dvol_mkfile", {"/d/a"}).status, 0);
    ASSERT_EQ(r.env.tool("dvol_append", {"/d/a", "hello"}).status, 0);
    ASSERT_EQ(r.env.tool("dvol_mkfile", {"/d/empty"}).status, 0);
    const RunResult res =
        r.env.sh("LC_ALL=C ls -l sshfs/d | awk 'NR > 1 {print substr($1, 1, 1), $5, $9}'");
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "- 5 a\n- 0 empty\nd " +
                           std::to_string(20 * 2) + " sub\n");
}

// The files and folders of an archive of the modes the mount shows (0644,
// 0755): tar sets them through sftp-server's setstat, which the mount
// takes as they are.
TEST(MountSshfs, ArchiveUnpacksWhole) {
    SKIP_WITHOUT_FUSE();
    RemoteEnv r({});
    SKIP_WITHOUT_SSHFS(r);
    RunResult res = r.env.sh(
        "mkdir -p t/d1/d11 t/d2 && printf 'a' > t/d1/a && printf '' > t/d1/empty && "
        "head -c 5000 /dev/zero > t/d1/d11/zeros && printf 'c\\n' > t/d2/c && "
        "tar -cf t.tar -C t . && mkdir sshfs/x && tar -xf t.tar -C sshfs/x && "
        "diff -r t sshfs/x && diff -r t mnt/x");
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "");
    EXPECT_EQ(r.env.tool("dvol_read", {"/x/d2/c", "0", "10"}).out,
              "dvol_read: read: /x/d2/c \"c\n\"\n");
    EXPECT_EQ(r.env.fsck().status, 0);
}

// A mode the mount does not show (an executable file) is refused to tar
// as to any chmod, and said; with -o quiet it is taken and kept nowhere, as
// on FAT mounts.
TEST(MountSshfs, ArchiveOfOtherModesNeedsQuiet) {
    SKIP_WITHOUT_FUSE();
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-o quiet" : "no options");
        RemoteEnv r(quiet ? std::vector<std::string>{"-o", "quiet"} : std::vector<std::string>{});
        SKIP_WITHOUT_SSHFS(r);
        const RunResult res = r.env.sh(
            "mkdir t && printf 'a' > t/run && chmod 0755 t/run && tar -cf t.tar -C t . && "
            "mkdir sshfs/x && tar -xf t.tar -C sshfs/x && stat -c '%a %s' mnt/x/run");
        if (quiet) {
            EXPECT_EQ(res.status, 0) << res.err;
            EXPECT_EQ(res.out, "644 1\n");
        } else {
            EXPECT_EQ(res.status, 2);
            EXPECT_EQ(res.err, "tar: ./run: Cannot change mode to rwxr-xr-x: Permission denied\n"
                               "tar: Exiting with failure status due to previous errors\n");
        }
        // the bytes are there either way
        EXPECT_EQ(read_file(r.env.file("mnt/x/run")), "a");
    }
}

// >> through sshfs, between appends by the server's tools: each lands whole
// at the end as it stands, whoever made the one before.
TEST(MountSshfs, AppendsLandAtTheEnd) {
    SKIP_WITHOUT_FUSE();
    RemoteEnv r({});
    SKIP_WITHOUT_SSHFS(r);
    RunResult res = r.env.sh("printf 'one\\n' > sshfs/log && printf 'two\\n' >> sshfs/log");
    ASSERT_EQ(res.status, 0) << res.err;
    ASSERT_EQ(r.env.tool("dvol_append", {"/log", "tool\n"}).status, 0);
    res = r.env.sh("printf 'three\\n' >> sshfs/log && cat mnt/log");
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(res.out, "one\ntwo\ntool\nthree\n");
    EXPECT_EQ(r.env.tool("dvol_read", {"/log", "0", "100"}).out,
              "dvol_read: read: /log \"one\ntwo\ntool\nthree\n\"\n");
}

// Names count bytes from the other host too: four two-byte letters make a
// name, five do not; sftp has no word for a name too long, so the remote
// user gets sshfs's word for sftp-server's failure, the same at lookup as
// at creation (and never "no such file", which would send cp and tar on
// to create it).
TEST(MountSshfs, NamesOfMoreThanEightBytesAreRefusedAtLookupAsAtCreation) {
    SKIP_WITHOUT_FUSE();
    RemoteEnv r({});
    SKIP_WITHOUT_SSHFS(r);
    const std::string four = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    const std::string five = four + "\xc3\xa9";
    EXPECT_EQ(mkdir(r.env.file("sshfs/" + four).c_str(), 0755), 0);
    struct stat st;
    EXPECT_EQ(stat(r.env.file("mnt/" + four).c_str(), &st), 0);
    ASSERT_EQ(mkdir(r.env.file("sshfs/" + five).c_str(), 0755), -1);
    const int at_creation = errno;
    EXPECT_NE(at_creation, ENOENT);
    ASSERT_EQ(stat(r.env.file("sshfs/" + five).c_str(), &st), -1);
    EXPECT_EQ(errno, at_creation) << strerror(errno) << " at lookup, " << strerror(at_creation)
                                  << " at creation";
    EXPECT_EQ(r.env.tool("dvol_ls", {"/"}).out, "dvol_ls: listing /\n .\t..\t" + four + "\n");
}

}  // namespace
