// The memory device's power cut and failing disk, on which the crash and
// write-fault tests rest: which writes land, how much of a torn one, and
// what the writer hears.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "memimage.h"
#include "named.h"
#include "volume.h"

namespace {

struct Torn {
    const char *name;
    uint64_t pos, size, lands;
};

const Torn torn_cases[] = {
    {"an entry lands its first two words", 100, 20, 8},
    {"one FAT entry lands nothing", 12, 4, 0},
    {"two FAT entries land the first", 16, 8, 4},
    {"an unaligned start lands up to the boundary", 13, 10, 3},
    {"a short unaligned write lands nothing", 13, 4, 0},
    {"a block lands its first half", 140, 128, 64},
    {"an empty write lands nothing", 12, 0, 0},
};

class TornWrite : public testing::TestWithParam<Torn> {};

TEST_P(TornWrite, LandsItsFirstHalfDownToAWordBoundary) {
    const Torn &c = GetParam();
    EXPECT_EQ(torn_length(c.pos, c.size), c.lands);
}

INSTANTIATE_TEST_SUITE_P(Lengths, TornWrite, testing::ValuesIn(torn_cases), NamedCase{});

// Three writes of 20 bytes at offsets 140, 160, 180 (block 0 of a
// 128-byte, 32-block volume): what lands of each, and what fwrite says.
struct Fault {
    const char *name;
    uint64_t cut_after;
    bool torn;
    uint64_t fail_from;
    size_t lands[3];
    size_t heard[3];
};

const Fault faults[] = {
    {"no fault", NO_FAULT, false, NO_FAULT, {20, 20, 20}, {20, 20, 20}},
    {"power cut after the second", 2, false, NO_FAULT, {20, 20, 0}, {20, 20, 20}},
    {"power cut tearing the second", 2, true, NO_FAULT, {20, 8, 0}, {20, 20, 20}},
    {"power cut after the first", 1, false, NO_FAULT, {20, 0, 0}, {20, 20, 20}},
    {"writes failing from the second", NO_FAULT, false, 2, {20, 0, 0}, {20, 0, 0}},
    {"writes failing from the first", NO_FAULT, false, 1, {0, 0, 0}, {0, 0, 0}},
};

class FaultModes : public testing::TestWithParam<Fault> {};

TEST_P(FaultModes, CountWritesAndLandWhatTheDiskGot) {
    const Fault &c = GetParam();
    MemImage mem;
    mem.bytes = fresh_image(128, 32);
    const std::string before = mem.bytes;
    fat_ctrl ctrl{};
    fat_device *fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(mem.writes, 0u);  // mounting only reads
    mem.cut_after = c.cut_after;
    mem.torn = c.torn;
    mem.fail_from = c.fail_from;
    const std::string data(20, 'x');
    for (int i = 0; i < 3; i++) {
        const ssize_t put = fs->write_at(fs, data.data(), data.size(), 140 + 20 * uint64_t(i));
        EXPECT_EQ(put < 0 ? 0 : size_t(put), c.heard[i]) << "write " << i + 1;
    }
    EXPECT_EQ(mem.writes, 3u);
    ASSERT_EQ(mem.bytes.size(), before.size());  // the image never grows
    for (int i = 0; i < 3; i++) {
        const size_t at = 140 + 20 * size_t(i);
        EXPECT_EQ(mem.bytes.substr(at, c.lands[i]), data.substr(0, c.lands[i])) << "write " << i + 1;
        EXPECT_EQ(mem.bytes.substr(at + c.lands[i], 20 - c.lands[i]),
                  before.substr(at + c.lands[i], 20 - c.lands[i]))
            << "write " << i + 1;
    }
    close_mem(fs, &ctrl);
}

INSTANTIATE_TEST_SUITE_P(Modes, FaultModes, testing::ValuesIn(faults), NamedCase{});

}  // namespace
