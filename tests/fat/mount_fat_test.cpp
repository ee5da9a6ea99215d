// Mounting: a good image fills the control record; a short or damaged one
// is refused with its message on standard error. Unmounting releases what
// the mount and the operations since left in the record.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "blocks.h"
#include "capture.h"
#include "expect.h"
#include "fat.h"
#include "image.h"
#include "memcap.h"
#include "memimage.h"
#include "named.h"
#include "tempdir.h"

namespace {

const char *const READ_FAILED = "Error Reading Fat Control Data \n";

class MountGood : public ::testing::TestWithParam<int> {};

TEST_P(MountGood, FillsTheControlRecord) {
    const int block_size = GetParam();
    TempDir dir;
    const std::string path = dir.file("img");
    std::string img = expected_image(block_size, 10);
    // links the mount must copy, not make up
    put_u32(img, 12 + 4 * 1, 3);
    put_u32(img, 12 + 4 * 3, FAT_EOC);
    write_file(path, img);

    const int fd = fat_image_open(path.c_str());
    ASSERT_GE(fd, 0);
    const fat_device dev = fat_device_fd(fd);
    fat_ctrl ctrl{};
    int r = EBADARG;
    EXPECT_EQ(stderr_of([&] { r = mount_fat(&dev, &ctrl); }), "");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(ctrl.b_sector.fs_type, 'F');
    EXPECT_EQ(ctrl.b_sector.block_size, block_size);
    EXPECT_EQ(ctrl.b_sector.num_block, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ctrl.fat_ptr), 40), img.substr(12, 40));
    EXPECT_EQ(ctrl.blk_base, 52u);
    fat_unmount(&ctrl);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(EveryBlockSize, MountGood, ::testing::ValuesIn(kBlockSizes));

struct Damage {
    const char *name;
    std::function<std::string()> image;
    int result;
    const char *err;
};

std::string good() { return expected_image(128, 10); }

std::string with_header(int32_t block_size, uint32_t num_block) {
    std::string img = good();
    put_u32(img, 4, uint32_t(block_size));
    put_u32(img, 8, num_block);
    return img;
}

class MountDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(MountDamaged, Refused) {
    const Damage &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("img");
    write_file(path, c.image());
    const int fd = fat_image_open(path.c_str());
    ASSERT_GE(fd, 0);
    const fat_device dev = fat_device_fd(fd);
    fat_ctrl ctrl{};
    int r = 0;
    EXPECT_EQ(stderr_of([&] { r = mount_fat(&dev, &ctrl); }), c.err);
    EXPECT_EQ(r, c.result);
    if (r == 0) fat_unmount(&ctrl);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MountDamaged,
    ::testing::Values(
        Damage{"Empty", [] { return std::string(); }, ERFCD, READ_FAILED},
        Damage{"ShortHeader", [] { return good().substr(0, 11); }, ERFCD, READ_FAILED},
        Damage{"HeaderOnly", [] { return good().substr(0, 12); }, ERFCD, READ_FAILED},
        Damage{"EndsInsideFat", [] { return good().substr(0, 51); }, ERFCD, READ_FAILED},
        // the mount does not compare the image's length with the header
        Damage{"EndsAfterFat", [] { return good().substr(0, 52); }, 0, ""},
        Damage{"NoBlocks", [] { return with_header(128, 0); }, ERFCD, READ_FAILED},
        Damage{"BlockSize512", [] { return with_header(512, 10); }, ERFCD, READ_FAILED},
        Damage{"BlockSize0", [] { return with_header(0, 10); }, ERFCD, READ_FAILED},
        Damage{"BlockSize16", [] { return with_header(16, 10); }, ERFCD, READ_FAILED},
        Damage{"BlockSizeNegative", [] { return with_header(-128, 10); }, ERFCD, READ_FAILED},
        Damage{"PastFourGiB", [] { return with_header(4096, 1047553); }, ERFCD, READ_FAILED},
        Damage{"LargestButShort", [] { return with_header(4096, 1047552); }, ERFCD,
               READ_FAILED}),
    NamedCase{});

// The FAT copy of the largest volume of 128-byte blocks (130 MB) cannot be
// allocated under a 64 MB cap; the header alone is enough, since the copy
// is allocated before the FAT is read.
[[noreturn]] void mount_header(std::string header) {
    MemImage mem{.bytes = std::move(header)};
    const fat_device dev = mem_device(&mem);
    fat_ctrl ctrl{};
    _exit(-mount_fat(&dev, &ctrl));
}

TEST(MountAllocation, FailureReportsTheSystemError) {
    // the death test runs in a program started afresh, which reads a
    // sanitizer's cap from its environment (and makes no files of its own)
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        const MemoryCap cap(64 << 20);
        EXPECT_EXIT(mount_header(with_header(128, 32537630).substr(0, 12)),
                    ::testing::ExitedWithCode(1),
                    "^" + cap_note + "Cannot allocate memory\nError No: 12\n$");
    }
    GTEST_FLAG_SET(death_test_style, style);
}

// After operations that leave a directory index, a chain spot and a
// pending change behind, the record keeps nothing of the image (a leak
// check under the sanitizers sees the copy freed), a second unmount is
// harmless and the record mounts again.
TEST(Unmount, ReleasesWhatTheMountAndOperationsKept) {
    MemImage mem{.bytes = expected_image(128, 10)};
    const fat_device dev = mem_device(&mem);
    fat_ctrl ctrl{};
    ASSERT_EQ(mount_fat(&dev, &ctrl), 0);
    ctrl.sole = true;
    ASSERT_EQ(fat_open(&dev, &ctrl, "/f"), 0);
    ASSERT_EQ(fat_write(&dev, &ctrl, "/f", "abc", 3), 0);
    char got[3] = {};
    ASSERT_EQ(fat_read(&dev, &ctrl, "/f", 0, 3, got), 3);
    uint32_t taken = 0;
    ASSERT_EQ(fat_take_block(&ctrl, FAT_EOC, &taken), 0);
    ASSERT_FALSE(ctrl.dirs.dirs.empty());
    ASSERT_NE(ctrl.chains.spot[0].entry_at, 0u);
    ASSERT_FALSE(ctrl.pending.taken.empty());
    const uint32_t epoch = ctrl.chains.epoch;

    fat_unmount(&ctrl);
    EXPECT_EQ(ctrl.fat_ptr, nullptr);
    EXPECT_TRUE(ctrl.dirs.dirs.empty());
    EXPECT_TRUE(ctrl.dirs.owner.empty());
    EXPECT_EQ(ctrl.dirs.entries, 0u);
    EXPECT_TRUE(ctrl.pending.taken.empty());
    EXPECT_TRUE(ctrl.pending.linked.empty());
    EXPECT_EQ(ctrl.free_from, 0u);
    for (const chain_spot &s : ctrl.chains.spot) EXPECT_EQ(s.entry_at, 0u);
    // spots a reader kept of its own from before are dropped with these
    EXPECT_NE(ctrl.chains.epoch, epoch);

    fat_unmount(&ctrl);
    fat_unmount(nullptr);
    EXPECT_EQ(ctrl.fat_ptr, nullptr);
    ASSERT_EQ(mount_fat(&dev, &ctrl), 0);
    fat_node node{};
    EXPECT_EQ(fat_stat(&dev, &ctrl, "/f", &node), 0);
    EXPECT_EQ(node.len, 3u);
    fat_unmount(&ctrl);
}

TEST(MountArguments, MissingOnesPrintNothing) {
    TempDir dir;
    const std::string path = dir.file("img");
    write_file(path, good());
    const int fd = fat_image_open(path.c_str());
    ASSERT_GE(fd, 0);
    const fat_device dev = fat_device_fd(fd);
    fat_ctrl ctrl{};
    int no_stream = 0, no_record = 0;
    EXPECT_EQ(stderr_of([&] {
                  no_stream = mount_fat(nullptr, &ctrl);
                  no_record = mount_fat(&dev, nullptr);
              }),
              "");
    EXPECT_EQ(no_stream, EBADARG);
    EXPECT_EQ(no_record, EBADARG);
    close(fd);
}

}  // namespace
