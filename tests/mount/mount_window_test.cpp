// Writes that flow: a write through the mount is answered once it is
// queued in the open file's window, and the window reaches the server in
// order. What the server holds is checked through the tools, apart from
// the mount: a copy in byte for byte, a volume that fills during a copy
// (the copy fails, the file holds exactly what fitted), the mount's own
// reads and listings of a file with queued writes, a write by another
// descriptor of the file after them, fsync's "Y" after the window, a late
// failure (an end moved, a server gone) answered by the next write, fsync
// and close, and O_APPEND writes of 1 MiB from two mounts that stay whole.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mount_env.h"
#include "pattern.h"
#include "preload.h"

namespace {

constexpr size_t MiB = 1 << 20;

// The file of the volume at path as the server holds it (dvol_get), or
// "error" and the tool's message.
std::string served(const MountEnv &env, const std::string &path) {
    const std::string out = env.file("got");
    unlink(out.c_str());
    const RunResult r = env.tool("dvol_get", {path, out});
    if (r.status != 0) return "error " + r.err;
    return read_file(out);
}

bool write_whole(int fd, const std::string &data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        if (write(fd, data.data() + at, n) != ssize_t(n)) return false;
    }
    return true;
}

TEST(MountWindow, CpOfALargeFileInLandsByteForByte) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 16384);  // 64 MiB
    ASSERT_TRUE(env.start_server({"--sync", "off"}));
    ASSERT_NE(env.mount("mnt"), "");
    // not a multiple of the kernel's piece, nor of the window
    const std::string data = pattern(71, 40 * MiB + 12345);
    write_file(env.file("src"), data);
    const RunResult r = env.sh("cp src mnt/big");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(served(env, "/big") == data);
    EXPECT_TRUE(read_file(env.file("mnt/big")) == data);
    EXPECT_EQ(env.fsck().status, 0);
}

// The volume fills during the copy: cp fails, the file holds every byte
// that fitted (the whole volume is used) and exactly the source's bytes.
TEST(MountWindow, AVolumeThatFillsDuringACpFailsItAndKeepsWhatFitted) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 2048);  // 8 MiB
    ASSERT_TRUE(env.start_server({"--sync", "off"}));
    ASSERT_NE(env.mount("mnt"), "");
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    struct statvfs before;
    ASSERT_EQ(statvfs(env.file("mnt").c_str(), &before), 0);
    const size_t room = size_t(before.f_bfree) * 4096;
    ASSERT_GT(room, 6 * MiB);
    const std::string data = pattern(72, 12 * MiB);
    write_file(env.file("src"), data);
    const RunResult r = env.sh("cp src mnt/f");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    const std::string got = served(env, "/f");
    ASSERT_EQ(got.size(), room);
    EXPECT_TRUE(got == data.substr(0, room));
    struct statvfs after;
    ASSERT_EQ(statvfs(env.file("mnt").c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, 0u);
    EXPECT_EQ(env.fsck().status, 0);
}

// Reads, attributes and a listing by the mount of a file still being
// written, its descriptor still open: they see every byte written so far.
TEST(MountWindow, TheMountReadsWhatItWroteAtOnce) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 8192);
    ASSERT_TRUE(env.start_server({"--sync", "off"}));
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    ASSERT_EQ(mkdir((m + "/d").c_str(), 0755), 0);
    const std::string data = pattern(73, 9 * MiB + 7);
    const int fd = open((m + "/d/w").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    size_t written = 0;
    for (const size_t part : {size_t{5}, 4 * MiB, 3 * MiB + 2, 2 * MiB}) {
        ASSERT_TRUE(write_whole(fd, data.substr(written, part), MiB));
        written += part;
        struct stat st;
        ASSERT_EQ(stat((m + "/d/w").c_str(), &st), 0);
        EXPECT_EQ(size_t(st.st_size), written);
        EXPECT_EQ(env.sh("ls -l mnt/d | awk 'NR > 1 { print $5, $9 }'").out,
                  std::to_string(written) + " w\n");
        EXPECT_TRUE(read_file(m + "/d/w") == data.substr(0, written)) << "after " << written;
    }
    EXPECT_EQ(close(fd), 0);
    EXPECT_TRUE(served(env, "/d/w") == data);
}

// Two descriptors of one file: a write through the second at the end that
// the first's writes made is the end, though those writes may still be
// queued in the first's window; they land first, then it, and the file
// holds both, in order.
TEST(MountWindow, AWriteByAnotherDescriptorAtTheEndFollowsTheQueuedWrites) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 8192);
    ASSERT_TRUE(env.start_server({"--sync", "off"}));
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string path = m + "/f";
    ASSERT_EQ(close(open(path.c_str(), O_WRONLY | O_CREAT, 0644)), 0);
    const int first = open(path.c_str(), O_WRONLY);
    const int second = open(path.c_str(), O_WRONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const std::string head = pattern(74, 4 * MiB), tail = pattern(75, 100);
    ASSERT_TRUE(write_whole(first, head, MiB));
    ASSERT_EQ(lseek(second, off_t(head.size()), SEEK_SET), off_t(head.size()));
    EXPECT_EQ(write(second, tail.data(), tail.size()), ssize_t(tail.size())) << strerror(errno);
    EXPECT_EQ(close(first), 0);
    EXPECT_EQ(close(second), 0);
    EXPECT_TRUE(served(env, "/f") == head + tail);
}

// fsync waits for the window, then asks for the sync: every write of the
// pieces reaches the image before it, none after.
TEST(MountWindow, FsyncSendsTheWindowThenTheSync) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 8192);
    {
        const Preload logged(KILL_AT_LIBRARY, {{"DVOL_CALL_LOG", env.file("calls")}});
        ASSERT_TRUE(env.start_server({"--sync", "off"}));
    }
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string data = pattern(74, 8 * MiB + 1);
    const int fd = open((m + "/s").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_whole(fd, data, MiB));
    ASSERT_EQ(fsync(fd), 0);
    const std::string calls = read_file(env.file("calls"));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 's') << calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 's'), 1) << calls;
    EXPECT_TRUE(served(env, "/s") == data);
    EXPECT_EQ(close(fd), 0);
    EXPECT_EQ(read_file(env.file("calls")), calls);  // nothing was left to write
}

// A queued write whose offset another user's append has passed lands
// nowhere: it was answered, so its failure is the answer of every later
// write, fsync and close of that file, and the file keeps what it had.
TEST(MountWindow, ALateFailureIsTheAnswerOfTheNextWriteFsyncAndClose) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const int fd = open((m + "/f").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    ASSERT_EQ(env.tool("dvol_append", {"/f", "xyz"}).status, 0);
    EXPECT_EQ(write(fd, "!", 1), 1);  // queued at 3, behind the end
    // the mount's own stat waits for the window: by then the failure is known
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 6);
    EXPECT_EQ(write(fd, "?", 1), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(served(env, "/f"), "abcxyz");
    // the failure was the open file's: a new one writes at the end
    const int again = open((m + "/f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(again, 0);
    EXPECT_EQ(write(again, "!", 1), 1);
    EXPECT_EQ(close(again), 0);
    EXPECT_EQ(served(env, "/f"), "abcxyz!");
}

// The server goes between two writes: the second is answered, fails on
// its way, and its EIO answers the next write and close; the file keeps
// the first, and once a server is back a new open writes at the end.
TEST(MountWindow, AServerGoneFailsTheQueuedWritesAndKeepsWhatItHad) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 1024);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string data = pattern(75, 3 * MiB);
    // on a page, so that each write of 1 MiB is one request of the kernel
    std::unique_ptr<char, decltype(&free)> paged(static_cast<char *>(aligned_alloc(4096, 3 * MiB)),
                                                 free);
    ASSERT_NE(paged, nullptr);
    memcpy(paged.get(), data.data(), data.size());
    const int fd = open((m + "/g").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, paged.get(), MiB), ssize_t(MiB));
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(env.stop_server(), 1);
    EXPECT_EQ(write(fd, paged.get() + MiB, MiB), ssize_t(MiB));  // queued
    EXPECT_EQ(fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(write(fd, paged.get() + 2 * MiB, MiB), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(close(fd), -1);
    EXPECT_EQ(errno, EIO);
    ASSERT_TRUE(env.start_server());
    EXPECT_TRUE(served(env, "/g") == data.substr(0, MiB));
    const int again = open((m + "/g").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(write_whole(again, data.substr(MiB), MiB));
    EXPECT_EQ(close(again), 0);
    EXPECT_TRUE(served(env, "/g") == data);
    EXPECT_EQ(env.fsck().status, 0);
}

// O_APPEND writes of 1 MiB from two mounts at once: each lands whole, at
// the end as it was, none split nor lost, each writer's in its order.
TEST(MountWindow, AppendsOfOneMiBFromTwoMountsStayWhole) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(4096, 16384);
    ASSERT_TRUE(env.start_server({"--sync", "off"}));
    const std::string a = env.mount("a"), b = env.mount("b");
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    ASSERT_EQ(env.tool("dvol_mkfile", {"/log"}).status, 0);
    constexpr int kEach = 12;
    // record i of writer w: 1 MiB of the byte 'A' + w * kEach + i
    auto writer = [](const std::string &point, int w, int *failed) {
        const int fd = open((point + "/log").c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) {
            *failed = errno;
            return;
        }
        for (int i = 0; i < kEach; i++) {
            const std::string rec(MiB, char('A' + w * kEach + i));
            if (write(fd, rec.data(), rec.size()) != ssize_t(MiB)) *failed = errno;
        }
        if (close(fd) != 0) *failed = errno;
    };
    int failed_a = 0, failed_b = 0;
    std::thread ta(writer, a, 0, &failed_a), tb(writer, b, 1, &failed_b);
    ta.join();
    tb.join();
    EXPECT_EQ(failed_a, 0);
    EXPECT_EQ(failed_b, 0);
    const std::string got = served(env, "/log");
    ASSERT_EQ(got.size(), 2 * kEach * MiB);
    std::vector<int> next = {0, 0};
    for (size_t at = 0; at < got.size(); at += MiB) {
        const char c = got[at];
        ASSERT_EQ(got.find_first_not_of(c, at), at + MiB < got.size() ? at + MiB : std::string::npos)
            << "the record at " << at << " is split";
        const int w = (c - 'A') / kEach, i = (c - 'A') % kEach;
        ASSERT_TRUE(w == 0 || w == 1) << "at " << at;
        EXPECT_EQ(i, next[w]) << "writer " << w << " at " << at;
        next[w] = i + 1;
    }
    EXPECT_EQ(next, (std::vector<int>{kEach, kEach}));
}

}  // namespace
