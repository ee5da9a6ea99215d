// Formatting: the exact image for every block size, and every refusal.
#include <gtest/gtest.h>

#include <tuple>

#include "blocks.h"
#include "expect.h"
#include "fat.h"
#include "memimage.h"
#include "image.h"
#include "tempdir.h"

namespace {

class FormatImage : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(FormatImage, WritesExactlyTheEmptyVolume) {
    const auto [block_size, num_block] = GetParam();
    TempDir dir;
    const std::string path = dir.file("img");
    EXPECT_EQ(format_file(path, block_size, num_block), 0);

    const std::string img = read_file(path);
    EXPECT_EQ(img.size(), image_size(block_size, num_block));
    // The size is worked out here a second time, apart from image_size: a 12-byte header, then 4
    // FAT bytes and one block for each block. 128 by 10 gives 12 + 10 * 132 = 1332.
    EXPECT_EQ(img.size(), 12 + uint64_t{num_block} * (block_size + 4));
    // npos means the images agree; on a mismatch the failure shows the offset of the first
    // differing byte rather than two whole images.
    EXPECT_EQ(first_difference(img, expected_image(block_size, num_block)),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EveryBlockSize, FormatImage,
                         ::testing::Combine(::testing::ValuesIn(kBlockSizes),
                                            ::testing::Values(1u, 2u, 10u)));

// the one layout written out in full: 128-byte blocks, 10 of them
TEST(FormatImage, SmallVolumeByOffset) {
    TempDir dir;
    const std::string path = dir.file("img");
    ASSERT_EQ(format_file(path, 128, 10), 0);
    const std::string img = read_file(path);
    ASSERT_EQ(img.size(), 1332u);
    // The explicit length 16 is needed because the literal holds NUL bytes and would otherwise end
    // after "F". Numbers are little-endian: 0x80 is the block size 128, 0x0a the 10 blocks, and
    // the last four bytes are block 0's FAT entry.
    const std::string head("F\0\0\0\x80\0\0\0\x0a\0\0\0\xff\xff\xff\xff", 16);
    EXPECT_EQ(img.substr(0, 16), head);
    // The FAT entries of the other nine blocks, 9 * 4 = 36 bytes, all zero.
    EXPECT_EQ(img.substr(16, 36), std::string(36, '\0'));
    // Block 0 starts at 12 + 4 * 10 = 52. The 0x28 near the end is 40, the size of the two 20-byte
    // entries together, and both entries carry it.
    const std::string dot("\x01.\0\0\0\0\0\0\0\0\x03\0\0\0\0\0\x28\0\0\0", 20);
    const std::string dotdot("\x01..\0\0\0\0\0\0\0\x03\0\0\0\0\0\x28\0\0\0", 20);
    EXPECT_EQ(img.substr(52, 20), dot);
    EXPECT_EQ(img.substr(72, 20), dotdot);
    EXPECT_EQ(img.substr(92), std::string(1332 - 92, '\0'));
}

struct Refusal {
    int block_size;
    uint32_t num_block;
    int result;
};

void PrintTo(const Refusal &c, std::ostream *os) {
    *os << c.block_size << " x " << c.num_block;
}

class FormatRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(FormatRefusal, WritesNothing) {
    const Refusal c = GetParam();
    TempDir dir;
    const std::string path = dir.file("img");
    EXPECT_EQ(format_file(path, c.block_size, c.num_block), c.result);
    // Still empty after the call, so the arguments are judged before the first byte is written.
    EXPECT_EQ(read_file(path), "");
}

// A zero argument wins over a bad block size: 512 with 10 blocks gives EWFCD, but 512 with 0 gives
// EBADARG. For the size limit, 32537631 blocks of 128 need 12 + 32537631 * 132 = 4294967304 bytes,
// 8 more than 2^32.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatRefusal,
    ::testing::Values(Refusal{512, 10, EWFCD}, Refusal{127, 10, EWFCD},
                      Refusal{129, 10, EWFCD}, Refusal{8192, 10, EWFCD},
                      Refusal{16, 10, EWFCD}, Refusal{-128, 10, EWFCD},
                      Refusal{0, 10, EBADARG}, Refusal{1024, 0, EBADARG},
                      Refusal{0, 0, EBADARG}, Refusal{512, 0, EBADARG},
                      // past 2^32 bytes: the smallest refused count per size
                      Refusal{128, 32537631, EWFCD}, Refusal{1024, 4177984, EWFCD},
                      Refusal{2048, 2093064, EWFCD}, Refusal{4096, 1047553, EWFCD},
                      Refusal{4096, 0xFFFFFFFF, EWFCD}));

TEST(FormatRefusal, NoDevice) { EXPECT_EQ(fat_format(nullptr, 1024, 10), EBADARG); }

// A stream whose writes fail after `limit` bytes; 128-byte blocks, 10 of
// them: header 0-11, FAT 12-51, blocks up to 1332, then "." and ".." rewrite
// 40 bytes of block 0, 1372 bytes in all.
class FormatWriteFailure : public ::testing::TestWithParam<uint64_t> {};

TEST_P(FormatWriteFailure, GivesEWFCD) {
    Sink sink;
    sink.limit = GetParam();
    {
        const fat_device dev = sink_device(&sink);
        EXPECT_EQ(fat_format(&dev, 128, 10), EWFCD);
    }
}

// The limits sit on both sides of each boundary: 11 cuts the header one byte short, 12 lets it
// through and fails the FAT, and 1371 loses only the last byte of "..".
INSTANTIATE_TEST_SUITE_P(AtEveryStep, FormatWriteFailure,
                         ::testing::Values(0, 11, 12, 51, 52, 700, 1331, 1332, 1351,
                                           1352, 1371));

// once the blocks start failing, each of them is still attempted
TEST(FormatWriteFailure, EveryBlockAttempted) {
    Sink sink;
    // Exactly the header and the FAT fit, so the first block is the first write to fail.
    sink.limit = 52;
    {
        const fat_device dev = sink_device(&sink);
        EXPECT_EQ(fat_format(&dev, 128, 10), EWFCD);
    }
    // All ten blocks were offered, but not the 40 bytes of "." and "..", which would have made it
    // 1372.
    EXPECT_EQ(sink.offered, 52u + 10 * 128);
}

TEST(FormatWriteFailure, AllBytesAccepted) {
    Sink sink;
    sink.limit = 1372;
    {
        const fat_device dev = sink_device(&sink);
        EXPECT_EQ(fat_format(&dev, 128, 10), 0);
    }
    EXPECT_EQ(sink.accepted, 1372u);
    // The two entries overwrite bytes inside block 0, so they count again in accepted but leave
    // the furthest byte written at 1332.
    EXPECT_EQ(sink.extent, 1332u);
}

}  // namespace
