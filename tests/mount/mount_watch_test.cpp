// The mount's cache and the server's notices: what the kernel keeps while
// the notices flow, what a notice drops, and the fallback to asking every
// time (the watch refused, an overflow, the server stopped and started).
// A fake server sends notices when the test says so; the real server's
// changes by a tool, another mount and the mount itself show at once.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "fake_volume.h"
#include "mount_env.h"
#include "named.h"

namespace {

constexpr uint64_t ROOT = 268;  // the root's id on a volume of 64 blocks
constexpr uint64_t SUB = 396;
constexpr uint64_t F = 328;
constexpr uint8_t KIND_DIR = 1;
constexpr uint8_t KIND_FILE = 2;

FakeNode dir(uint64_t id, uint32_t entries, const std::string &name) {
    return {.kind = KIND_DIR, .length = entries, .id = id, .name = name};
}
FakeNode file(uint64_t id, uint32_t length, const std::string &name) {
    return {.kind = KIND_FILE, .length = length, .id = id, .name = name};
}

std::map<uint64_t, std::vector<FakeNode>> start_listings() {
    return {{ROOT, {dir(ROOT, 4, "."), dir(ROOT, 4, ".."), file(F, 3, "f"), file(348, 0, "x")}}};
}

// The size stat shows, or -errno.
long size_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -errno;
    return long(st.st_size);
}

// "d" for a directory, "f" for a file, or the errno's name.
std::string kind_of(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return strerror(errno);
    return S_ISDIR(st.st_mode) ? "d" : S_ISREG(st.st_mode) ? "f" : "other";
}

// The names readdir gives, without "." and "..", in order.
std::string names_in(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return strerror(errno);
    std::string out;
    while (const dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out += n + " ";
    }
    closedir(d);
    return out;
}

void set_length(FakeVolume &fake, const std::string &name, uint32_t length) {
    fake.change([&](auto &dirs) {
        for (FakeNode &n : dirs[ROOT])
            if (n.name == name && n.kind == KIND_FILE) n.length = length;
    });
}

// A mount of the fake whose watch is answered and has taken a first
// (empty) line of notices: from then on the kernel keeps what it is told.
struct Watched {
    MountEnv env{128, 64};
    FakeVolume fake{env.dir.path, start_listings(), ROOT};
    std::string m;
    void start() {
        m = env.mount("mnt");
        ASSERT_NE(m, "");
        ASSERT_TRUE(fake.wait_watchers(1));
        ASSERT_TRUE(fake.notify(""));
    }
};

// While the notices flow the kernel keeps a length, so a change the server
// has not told of yet does not show (the cache is real); its notice drops
// the length before it is acknowledged, and the new one shows.
TEST(MountWatch, KeepsALengthUntilItsNoticeArrives) {
    SKIP_WITHOUT_FUSE();
    Watched w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(size_of(w.m + "/f"), 3);
    set_length(w.fake, "f", 7);
    EXPECT_EQ(size_of(w.m + "/f"), 3);
    ASSERT_TRUE(w.fake.notify(notice_grew(F, 7)));
    EXPECT_EQ(size_of(w.m + "/f"), 7);
    // a notice of another file drops nothing of this one
    set_length(w.fake, "f", 9);
    ASSERT_TRUE(w.fake.notify(notice_grew(348, 1)));
    EXPECT_EQ(size_of(w.m + "/f"), 7);
    ASSERT_TRUE(w.fake.notify(notice_named(ROOT, KIND_FILE, 368, "g") + notice_grew(F, 9)));
    EXPECT_EQ(size_of(w.m + "/f"), 9);
    EXPECT_EQ(read_file(w.env.mounts[0].err_file), "");
    // the watch stops before libfuse lets go of its nodes
    EXPECT_EQ(w.env.unmount(w.m), 0);
}

// A new name: listed and found at once (misses and listings are never
// kept), and the directory's size, which counts its entries, follows its
// notice.
TEST(MountWatch, ANewNameShowsWithItsNotice) {
    SKIP_WITHOUT_FUSE();
    Watched w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(size_of(w.m), 80);
    EXPECT_EQ(kind_of(w.m + "/g"), strerror(ENOENT));
    w.fake.change([](auto &dirs) {
        dirs[ROOT][0].length = dirs[ROOT][1].length = 5;
        dirs[ROOT].push_back(file(368, 2, "g"));
    });
    ASSERT_TRUE(w.fake.notify(notice_named(ROOT, KIND_FILE, 368, "g")));
    EXPECT_EQ(names_in(w.m), "f x g ");
    EXPECT_EQ(size_of(w.m + "/g"), 2);
    EXPECT_EQ(size_of(w.m), 100);
}

// A directory made beside a file of its name that the kernel keeps: shown
// as the directory at once, by stat and by a walk through it, and never as
// an I/O error.
TEST(MountWatch, ADirectoryBesideAKeptFileShowsAtOnce) {
    SKIP_WITHOUT_FUSE();
    Watched w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(kind_of(w.m + "/x"), "f");
    EXPECT_EQ(names_in(w.m), "f x ");
    w.fake.change([](auto &dirs) {
        dirs[ROOT].push_back(dir(SUB, 3, "x"));
        dirs[SUB] = {dir(SUB, 3, "."), dir(ROOT, 5, ".."), file(436, 4, "y")};
    });
    ASSERT_TRUE(w.fake.notify(notice_named(ROOT, KIND_DIR, SUB, "x")));
    EXPECT_EQ(kind_of(w.m + "/x"), "d");
    EXPECT_EQ(names_in(w.m + "/x"), "y ");
    EXPECT_EQ(size_of(w.m + "/x/y"), 4);
}

// The same when the walk comes first: the kept file's entry is dropped,
// so a path through the name finds the directory.
TEST(MountWatch, AWalkThroughANameThatBecameADirectoryFindsIt) {
    SKIP_WITHOUT_FUSE();
    Watched w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(kind_of(w.m + "/x"), "f");
    w.fake.change([](auto &dirs) {
        dirs[ROOT].push_back(dir(SUB, 3, "x"));
        dirs[SUB] = {dir(SUB, 3, "."), dir(ROOT, 5, ".."), file(436, 4, "y")};
    });
    ASSERT_TRUE(w.fake.notify(notice_named(ROOT, KIND_DIR, SUB, "x")));
    EXPECT_EQ(size_of(w.m + "/x/y"), 4);
    EXPECT_EQ(kind_of(w.m + "/x"), "d");
}

// An overflow ends the stream: once the mount has closed it, everything
// it kept is gone (a length changed meanwhile shows without its notice),
// and once its watch is answered again it keeps again.
TEST(MountWatch, AfterAnOverflowNothingKeptIsShown) {
    SKIP_WITHOUT_FUSE();
    Watched w;
    ASSERT_NO_FATAL_FAILURE(w.start());
    EXPECT_EQ(size_of(w.m + "/f"), 3);
    EXPECT_EQ(kind_of(w.m + "/x"), "f");
    EXPECT_EQ(size_of(w.m), 80);
    set_length(w.fake, "f", 9);
    w.fake.change([](auto &dirs) {
        dirs[ROOT][0].length = dirs[ROOT][1].length = 5;
        dirs[ROOT].push_back(dir(SUB, 3, "x"));
        dirs[SUB] = {dir(SUB, 3, "."), dir(ROOT, 5, ".."), file(436, 4, "y")};
    });
    ASSERT_TRUE(w.fake.overflow());
    EXPECT_EQ(size_of(w.m + "/f"), 9);
    EXPECT_EQ(size_of(w.m), 100);
    EXPECT_EQ(size_of(w.m + "/x/y"), 4);
    EXPECT_EQ(kind_of(w.m + "/x"), "d");
    // the watch again: kept until told
    ASSERT_TRUE(w.fake.wait_watchers(1));
    ASSERT_TRUE(w.fake.notify(""));
    EXPECT_EQ(size_of(w.m + "/f"), 9);
    set_length(w.fake, "f", 11);
    EXPECT_EQ(size_of(w.m + "/f"), 9);
    ASSERT_TRUE(w.fake.notify(notice_grew(F, 11)));
    EXPECT_EQ(size_of(w.m + "/f"), 11);
    EXPECT_EQ(w.env.unmount(w.m), 0);
}

// A mount gone to the background asks its questions on connections of its
// own process, the one that watches: the server counts what a watcher's
// process was shown by the peer's pid, and a connection kept from before
// the fork is the forking process's.
TEST(MountWatch, AMountInTheBackgroundAsksFromTheProcessThatWatches) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    FakeVolume fake{env.dir.path, start_listings(), ROOT};
    const std::string m = env.file("bg");
    ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
    const RunResult r = run({bin("dvol_mount"), m}, env.dir.path);  // back once mounted
    ASSERT_EQ(r.status, 0) << r.err;
    // undone however the test ends: the mount is no child of the test's
    struct undone {
        const MountEnv &env;
        ~undone() { env.sh("fusermount3 -u -z bg"); }
    } guard{env};
    ASSERT_TRUE(fake.wait_watchers(1));
    ASSERT_TRUE(fake.notify(""));
    EXPECT_EQ(size_of(m + "/f"), 3);
    EXPECT_EQ(kind_of(m + "/x"), "f");
    const std::vector<pid_t> watching = fake.watcher_pids();
    ASSERT_EQ(watching.size(), 1u);
    EXPECT_EQ(fake.askers_while_watched(), watching);
}

// A server that refuses the watch (no room for a watcher, or one that does
// not know "N"): nothing is kept, every change shows at once.
TEST(MountWatch, RefusedTheMountKeepsNothing) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    FakeVolume fake(env.dir.path, start_listings(), ROOT);
    fake.refuse_watches();
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    EXPECT_EQ(size_of(m + "/f"), 3);
    EXPECT_EQ(kind_of(m + "/x"), "f");
    set_length(fake, "f", 7);
    fake.change([](auto &dirs) {
        dirs[ROOT].push_back(dir(SUB, 3, "x"));
        dirs[SUB] = {dir(SUB, 3, "."), dir(ROOT, 5, ".."), file(436, 4, "y")};
    });
    EXPECT_EQ(size_of(m + "/f"), 7);
    EXPECT_EQ(kind_of(m + "/x"), "d");
    EXPECT_EQ(size_of(m + "/x/y"), 4);
}

// Who makes the changes that a mount must show at once.
struct Changer {
    const char *name;
    // the commands, run in the folder, that append "more" to /f and make
    // /d and /g; MNT is the observed mount, OTHER another one
    const char *script;
};

const Changer changers[] = {
    {"a_tool", "build_tool dvol_append /f more && build_tool dvol_mkdir /d && "
               "build_tool dvol_mkfile /g"},
    {"another_mount", "printf more >> OTHER/f && mkdir OTHER/d && : > OTHER/g"},
    {"the_mount_itself", "printf more >> MNT/f && mkdir MNT/d && : > MNT/g"},
};

class MountSeesChanges : public testing::TestWithParam<Changer> {};

std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Each change shows in the mount's stat, readdir and read as soon as the
// command that made it has ended, after the mount has shown the old state.
TEST_P(MountSeesChanges, StatReaddirAndReadRightAfter) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/f", "abc"}).status, 0);
    const std::string m = env.mount("mnt");
    const std::string other = env.mount("other");
    ASSERT_NE(m, "");
    ASSERT_NE(other, "");
    // an open file read before the change and read again after it
    const int held = open((m + "/f").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    char bytes[16] = {};
    EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), 3);
    for (int twice = 0; twice < 2; twice++) {
        EXPECT_EQ(size_of(m + "/f"), 3);
        EXPECT_EQ(read_file(m + "/f"), "abc");
        EXPECT_EQ(names_in(m), "f ");
        EXPECT_EQ(kind_of(m + "/d"), strerror(ENOENT));
        EXPECT_EQ(size_of(other + "/f"), 3);
    }
    std::string script = replaced(GetParam().script, "build_tool ", bin("") );
    script = replaced(replaced(script, "OTHER", "other"), "MNT", "mnt");
    const RunResult r = env.sh(script);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(size_of(m + "/f"), 7);
    EXPECT_EQ(read_file(m + "/f"), "abcmore");
    EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), 7);
    EXPECT_EQ(std::string(bytes, 7), "abcmore");
    close(held);
    EXPECT_EQ(names_in(m), "f d g ");
    EXPECT_EQ(kind_of(m + "/d"), "d");
    EXPECT_EQ(size_of(m + "/g"), 0);
    EXPECT_EQ(size_of(other + "/f"), 7);
}

INSTANTIATE_TEST_SUITE_P(Changes, MountSeesChanges, testing::ValuesIn(changers), NamedCase{});

// A file's bytes stay in the kernel's pages from open to open while the
// notices flow: bytes changed in the image behind the server's back (which
// it never does itself) do not show through the mount once read, where a
// tool, which asks the server, sees them. The file's growth drops the
// pages, and the mount's own write to a file it holds open to read shows
// in that open file at once.
TEST(MountWatch, FileDataStaysInThePageCache) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/f", "kept:AAAA"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const size_t at = read_file(env.image).find("kept:AAAA");
    ASSERT_NE(at, std::string::npos);
    const auto put_in_image = [&](const std::string &bytes) {
        std::ofstream out(env.image, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(at));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    // the mount keeps pages from its notices' first line on, which may
    // come a moment after it is in place: until then a read shows what
    // the image holds
    std::string in_image = "kept:AAAA";
    bool kept = false;
    for (int tries = 0; tries < 1000 && !kept; tries++) {
        const std::string shown = read_file(m + "/f");
        in_image = shown == "kept:AAAA" ? "kept:BBBB" : "kept:AAAA";
        put_in_image(in_image);
        kept = read_file(m + "/f") == shown;
    }
    ASSERT_TRUE(kept);
    ASSERT_EQ(env.tool("dvol_get", {"/f", env.dir.path + "/copy"}).status, 0);
    EXPECT_EQ(read_file(env.dir.path + "/copy"), in_image);
    const int held = open((m + "/f").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(env.sh("printf +more >> mnt/f").status, 0);
    char bytes[32] = {};
    EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), 14);
    EXPECT_EQ(std::string(bytes, 14), in_image + "+more");
    // and a write by another open file, not yet closed
    const int writer = open((m + "/f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "!", 1), 1);
    EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), 15);
    EXPECT_EQ(std::string(bytes, 15), in_image + "+more!");
    close(writer);
    close(held);
}

// The server stopped and started again: what the mount showed before is
// not shown after, neither a length nor a missing name.
TEST(MountWatch, AServerStartedAgainShowsItsChanges) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x"}).status, 0);
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    EXPECT_EQ(size_of(m + "/f"), 0);
    EXPECT_EQ(kind_of(m + "/x"), "f");
    EXPECT_EQ(env.stop_server(), 1);  // the server's status after SIGINT
    EXPECT_EQ(size_of(m + "/f"), -EIO);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_append", {"/f", "grown"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkdir", {"/x"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x/y"}).status, 0);
    EXPECT_EQ(size_of(m + "/f"), 5);
    EXPECT_EQ(read_file(m + "/f"), "grown");
    EXPECT_EQ(kind_of(m + "/x"), "d");
    EXPECT_EQ(names_in(m + "/x"), "y ");
}

// The EIO of a directory made beside a file of its name, with the real
// server: the directory shows at once, through stat and a walk.
TEST(MountWatch, ADirectoryBesideAFileIsNeverAnIoError) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 256);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    for (int round = 0; round < 10; round++) {
        const std::string name = "/n" + std::to_string(round);
        ASSERT_EQ(env.tool("dvol_mkfile", {name}).status, 0);
        EXPECT_EQ(kind_of(m + name), "f");
        ASSERT_EQ(env.tool("dvol_mkdir", {name}).status, 0);
        ASSERT_EQ(env.tool("dvol_mkfile", {name + "/y"}).status, 0);
        EXPECT_EQ(size_of(m + name + "/y"), 0) << name;
        EXPECT_EQ(kind_of(m + name), "d") << name;
    }
}

// The kernel never looks the root up: a mount whose root no one has asked
// about (its mount point never stat'ed) still hears of the names made in
// it, so a directory made beside a file of its name shows at once.
TEST(MountWatch, ADirectoryBesideAFileShowsInARootNeverAskedAbout) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 256);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x"}).status, 0);
    const std::string m = env.file("mnt");
    ASSERT_EQ(mkdir(m.c_str(), 0755), 0);
    env.mounts.push_back(start({bin("dvol_mount"), "-f", m}, env.dir.path, "mount_mnt"));
    env.points.push_back(m);
    // in place once listed: a stat of the mount point would ask for the
    // root's attributes
    while (read_file("/proc/self/mounts").find(" " + m + " ") == std::string::npos) {
        int status = -1;
        ASSERT_FALSE(child_ended(env.mounts.back(), &status)) << "dvol_mount ended: " << status;
        usleep(2000);
    }
    EXPECT_EQ(kind_of(m + "/x"), "f");
    ASSERT_EQ(env.tool("dvol_mkdir", {"/x"}).status, 0);
    ASSERT_EQ(env.tool("dvol_mkfile", {"/x/y"}).status, 0);
    EXPECT_EQ(kind_of(m + "/x"), "d");
    EXPECT_EQ(size_of(m + "/x/y"), 0);
}

}  // namespace
