// Large writes and reads through the mount: pieces of a megabyte and
// around it, written at the file's end (pwrite, pwritev of several
// buffers, O_APPEND) and read back byte for byte at any offset, across the
// end included; a write that does not begin at the end still changes
// nothing after them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "mount_env.h"
#include "named.h"
#include "pattern.h"

namespace {

constexpr size_t MiB = 1 << 20;

// The sizes of the writes, one after another at the end: around the
// kernel's piece of 1 MiB, and larger than one piece.
const std::vector<size_t> kWrites = {1,       MiB - 1, MiB,  MiB + 1, 3 * MiB + 17,
                                     4096,    65535,   2 * MiB};

size_t total_of(const std::vector<size_t> &sizes) {
    size_t t = 0;
    for (size_t s : sizes) t += s;
    return t;
}

// Reads count bytes at off with one pread: what it returned.
std::string pread_once(int fd, size_t count, off_t off) {
    std::string got(count, '\0');
    const ssize_t n = pread(fd, got.data(), count, off);
    if (n < 0) return "error " + std::to_string(errno);
    got.resize(size_t(n));
    return got;
}

struct MountLarge : ::testing::Test {
    MountEnv env{4096, 8192};  // 32 MiB
    std::string m;
    void SetUp() override {
        SKIP_WITHOUT_FUSE();
        ASSERT_TRUE(env.start_server());
        m = env.mount("mnt");
        ASSERT_NE(m, "");
    }
};

TEST_F(MountLarge, PwritesAtTheEndReadBackEveryByte) {
    const std::string data = pattern(41, total_of(kWrites));
    const int fd = open((m + "/big").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    size_t at = 0;
    for (size_t n : kWrites) {
        ASSERT_EQ(pwrite(fd, data.data() + at, n, off_t(at)), ssize_t(n)) << "at " << at;
        at += n;
    }
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(size_t(st.st_size), data.size());
    // a write that does not begin at the end: refused, nothing changed
    const std::string image = read_file(env.image);
    EXPECT_EQ(pwrite(fd, data.data(), MiB, off_t(MiB)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(pwrite(fd, data.data(), MiB, off_t(data.size() + 1)), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_TRUE(read_file(env.image) == image);
    close(fd);
    EXPECT_TRUE(read_file(m + "/big") == data);
    EXPECT_EQ(env.fsck().status, 0);
}

TEST_F(MountLarge, OneWriteOfSeveralBuffersAndAppendsLandInOrder) {
    const std::string a = pattern(42, MiB / 2 + 3), b = pattern(43, MiB / 2 - 3),
                      c = pattern(44, 5), d = pattern(45, 2 * MiB + 9);
    const int fd = open((m + "/v").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    iovec v[] = {{.iov_base = const_cast<char *>(a.data()), .iov_len = a.size()},
                 {.iov_base = const_cast<char *>(b.data()), .iov_len = b.size()},
                 {.iov_base = const_cast<char *>(c.data()), .iov_len = c.size()}};
    ASSERT_EQ(pwritev(fd, v, 3, 0), ssize_t(a.size() + b.size() + c.size()));
    close(fd);
    const int app = open((m + "/v").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(app, 0);
    ASSERT_EQ(write(app, d.data(), d.size()), ssize_t(d.size()));
    close(app);
    EXPECT_TRUE(read_file(m + "/v") == a + b + c + d);
    EXPECT_EQ(env.fsck().status, 0);
}

// Reads of a file of 3 MiB + 5 at offsets and counts around the pieces
// and the end: exactly the bytes that lie there, short at the end, none
// past it.
struct ReadCase {
    const char *name;
    bool from_end;  // off counts back from the end
    off_t off;
    size_t count;
    size_t expected;  // bytes returned
};

constexpr size_t kFile = 3 * MiB + 5;

const ReadCase read_cases[] = {
    {"first_byte", false, 0, 1, 1},
    {"one_piece", false, 0, MiB, MiB},
    {"across_a_piece", false, off_t(MiB - 7), MiB, MiB},
    {"larger_than_a_piece", false, 3, 2 * MiB + 11, 2 * MiB + 11},
    {"across_the_end", true, 100, MiB, 100},
    {"the_whole_file_and_more", false, 0, 4 * MiB, kFile},
    {"last_byte", true, 1, 10, 1},
    {"at_the_end", true, 0, MiB, 0},
    {"past_the_end", false, off_t(kFile + 4096), 10, 0},
};

struct MountLargeRead : MountLarge, ::testing::WithParamInterface<ReadCase> {};

TEST_P(MountLargeRead, GivesTheBytesThatLieThere) {
    const ReadCase &c = GetParam();
    const std::string data = pattern(46, kFile);
    write_file(m + "/r", data);
    const int fd = open((m + "/r").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t off = c.from_end ? off_t(kFile) - c.off : c.off;
    const std::string got = pread_once(fd, c.count, off);
    close(fd);
    ASSERT_EQ(got.size(), c.expected);
    EXPECT_TRUE(got == data.substr(std::min(size_t(off), kFile), c.expected));
}

INSTANTIATE_TEST_SUITE_P(Reads, MountLargeRead, ::testing::ValuesIn(read_cases), NamedCase{});

}  // namespace
