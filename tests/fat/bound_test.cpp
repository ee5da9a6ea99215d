// The 2^32-byte reach of the image's 32-bit offsets.
#include <gtest/gtest.h>

#include "fat.h"
#include "memimage.h"

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

TEST(ImageBound, SizeIsComputedWithoutWrapping) {
    EXPECT_EQ(image_size(128, 10), 1332u);
    EXPECT_EQ(image_size(4096, 1047553), 4294967312u);
    EXPECT_EQ(image_size(4096, 0xFFFFFFFF), 12 + uint64_t{0xFFFFFFFF} * 4100);
}

struct Fit {
    int block_size;
    uint32_t num_block;
    bool fits;
};

void PrintTo(const Fit &c, std::ostream *os) {
    *os << c.block_size << " x " << c.num_block;
}

class ImageFits : public ::testing::TestWithParam<Fit> {};

TEST_P(ImageFits, AtMostFourGiB) {
    const Fit c = GetParam();
    EXPECT_EQ(image_fits(c.block_size, c.num_block), c.fits);
}

// No allowed block size reaches 2^32 exactly; a block size of 2^31 - 10
// with two blocks does (12 + 2 * (2^31 - 6)), and one byte more does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageFits,
    ::testing::Values(Fit{2147483638, 2, true}, Fit{2147483639, 2, false},
                      Fit{128, 32537630, true}, Fit{128, 32537631, false},
                      Fit{1024, 4177983, true}, Fit{1024, 4177984, false},
                      Fit{2048, 2093063, true}, Fit{2048, 2093064, false},
                      Fit{4096, 1047552, true}, Fit{4096, 1047553, false},
                      Fit{-128, 10, false}));

TEST(ImageBound, ExactBoundIsTwoToTheThirtyTwo) {
    EXPECT_EQ(image_size(2147483638, 2), FOUR_GIB);
}

// The largest volume of 4096-byte blocks is written in full (into a stream
// that keeps nothing); one block more is refused before any byte.
TEST(ImageBound, LargestVolumeFormatsNextIsRefused) {
    Sink sink;
    {
        const fat_device dev = sink_device(&sink);
        EXPECT_EQ(fat_format(&dev, 4096, 1047552), 0);
    }
    EXPECT_EQ(sink.extent, image_size(4096, 1047552));
    EXPECT_LE(sink.extent, FOUR_GIB);

    Sink refused;
    {
        const fat_device dev = sink_device(&refused);
        EXPECT_EQ(fat_format(&dev, 4096, 1047553), EWFCD);
    }
    EXPECT_EQ(refused.accepted, 0u);
}

}  // namespace
