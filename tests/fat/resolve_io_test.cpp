// Failed reads and writes during creation give their codes.
#include <gtest/gtest.h>

#include <ostream>

#include "memimage.h"
#include "util.h"
#include "volume.h"

namespace {

// 128-byte blocks, 4 of them: FAT at 12, blk_base 28. The root holds ".",
// ".." and the directory d (block 1); the next root slot is at 88 and a new
// directory takes block 2 (its "." at 284, its ".." at 304).
struct IoCase {
    bool mkdir;
    const char *path;
    bool reads;  // the range fails reads, else writes
    uint64_t lo, hi;
    int result;
};

std::ostream &operator<<(std::ostream &os, const IoCase &c) {
    return os << (c.mkdir ? "fat_mkdir" : "fat_open") << " \"" << c.path << "\" "
              << (c.reads ? "read" : "write") << " [" << c.lo << ", " << c.hi << ')';
}

class FailingIo : public testing::TestWithParam<IoCase> {};

TEST_P(FailingIo, GivesTheCodeOfTheFailedStep) {
    const IoCase &c = GetParam();
    MemImage mem;
    mem.bytes = fresh_image(128, 4);
    fat_ctrl ctrl{};
    fat_device *fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    ASSERT_EQ(fat_mkdir(fs, &ctrl, "/d"), 0);
    // a fresh mount: the index of the root that the creation left would
    // answer without the reads that are to fail
    close_mem(fs, &ctrl);
    ctrl = fat_ctrl{};
    fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    (c.reads ? mem.read_lo : mem.write_lo) = c.lo;
    (c.reads ? mem.read_hi : mem.write_hi) = c.hi;
    EXPECT_EQ(c.mkdir ? fat_mkdir(fs, &ctrl, c.path) : fat_open(fs, &ctrl, c.path), c.result);
    close_mem(fs, &ctrl);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingIo, testing::Values(
    IoCase{false, "/x", true, 28, 48, ERBD},      // the parent's "."
    IoCase{false, "/x", false, 88, 108, EWFCD},   // the new entry
    IoCase{false, "/x", false, 28, 48, ERBD},     // the parent's "." rewritten
    IoCase{false, "/x", false, 12, 28, 0},        // a file takes no block: no FAT write
    IoCase{true, "/d/x", true, 156, 176, ERBD},   // the parent d's "."
    IoCase{true, "/x", true, 68, 88, ERBD},       // find reading d's entry
    IoCase{true, "/d", true, 12, 28, EWFCD},      // re-reading the FAT after EFDAE
    IoCase{true, "/x", false, 88, 108, EWFCD},    // the named entry
    IoCase{true, "/x", false, 284, 304, EWFCD},   // the new "."
    IoCase{true, "/x", false, 304, 324, EWFCD},   // the new ".."
    IoCase{true, "/x", false, 28, 48, ERBD},      // the parent's "." rewritten
    IoCase{true, "/x", false, 12, 28, EWFCD}));   // the FAT

}  // namespace
