/*
 * Checks the code fat_write gives when the device fails during an append. Each case builds a
 * volume, copies its bytes into a memory image, mounts that and then sets the failing ranges.
 */
#include <gtest/gtest.h>

#include <string>

#include "memimage.h"
#include "named.h"
#include "pattern.h"
#include "volume.h"

namespace {

// /f holds 40 bytes in block 1 of ten 128-byte blocks; the image is then
// served from memory, and the chosen range fails once mounted.
constexpr uint64_t kBase = 12 + 4 * 10, kBlock1 = kBase + 128;

// Offsets are image bytes; a range of 0, 0 fails nothing.
struct IoFailure {
    const char *name;
    uint64_t read_lo, read_hi, write_lo, write_hi;
    int len;
    int result;
};

// From 40 bytes, 10 more end at 50, inside block 1; 100 more end at 140 and take a second block.
// The last case reaches 1192 bytes, nine blocks beyond block 1, with only eight free.
const IoFailure io_failures[] = {
    {"the data cannot be written", 0, 0, kBlock1, kBlock1 + 128, 10, ERBD},
    {"the data's second block cannot be written", 0, 0, kBlock1 + 128, kBlock1 + 256, 100, ERBD},
    {"the entry cannot be rewritten", 0, 0, kBase, kBase + 128, 10, ERBD},
    {"the FAT cannot be stored", 0, 0, 12, kBase, 100, EWFCD},
    {"an append within its block leaves the FAT alone", 0, 0, 12, kBase, 10, 0},
    {"the FAT cannot be re-read after a refusal", 12, kBase, 0, 0, 9 * 128, EWFCD},
};

class WriteIo : public testing::TestWithParam<IoFailure> {};

TEST_P(WriteIo, FailedReadsAndWritesGiveTheirCodes) {
    const IoFailure &c = GetParam();
    MemImage mem;
    {
        Volume v(128, 10);
        ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
        ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", pattern(1, 40).data(), 40), 0);
        mem.bytes = v.bytes();
    }
    fat_ctrl ctrl{};
    fat_device *fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    // Set only after mounting, which itself reads the FAT that the last case makes unreadable.
    mem.read_lo = c.read_lo, mem.read_hi = c.read_hi;
    mem.write_lo = c.write_lo, mem.write_hi = c.write_hi;
    const std::string data = pattern(2, c.len);
    EXPECT_EQ(fat_write(fs, &ctrl, "/f", data.data(), c.len), c.result);
    close_mem(fs, &ctrl);
}

INSTANTIATE_TEST_SUITE_P(Ranges, WriteIo, testing::ValuesIn(io_failures), NamedCase{});

}  // namespace
