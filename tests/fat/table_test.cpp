// The FAT copy's helpers: taking the lowest free block, following links,
// storing the copy and re-reading it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "entry.h"
#include "memimage.h"
#include "expect.h"
#include "fat.h"
#include "image.h"
#include "named.h"
#include "tempdir.h"

namespace {

constexpr uint32_t EOC = FAT_EOC;

fat_ctrl ctrl_over(std::vector<uint32_t> &fat) {
    fat_ctrl c{};
    c.b_sector.fs_type = 'F';
    c.b_sector.block_size = 128;
    c.b_sector.num_block = uint32_t(fat.size());
    c.fat_ptr = fat.data();
    c.blk_base = 12 + 4 * c.b_sector.num_block;
    return c;
}

struct Take {
    const char *name;
    std::vector<uint32_t> before;
    uint32_t after;
    uint32_t free_from;  // where the copy says the search may start
    int result;
    uint32_t taken;
    std::vector<uint32_t> then;
};

class TakeBlock : public ::testing::TestWithParam<Take> {};

TEST_P(TakeBlock, LowestFreeLinkedBehind) {
    const Take &c = GetParam();
    std::vector<uint32_t> fat = c.before;
    fat_ctrl ctrl = ctrl_over(fat);
    ctrl.free_from = c.free_from;
    uint32_t taken = 12345;
    EXPECT_EQ(fat_take_block(&ctrl, c.after, &taken), c.result);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(fat, c.then);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakeBlock,
    ::testing::Values(
        Take{"NewChain", {EOC, 0, 0}, EOC, 0, 0, 1, {EOC, EOC, 0}},
        Take{"ExtendsChain", {EOC, EOC, 0, 0}, 1, 0, 0, 2, {EOC, 2, EOC, 0}},
        Take{"LowestNotNext", {EOC, 0, EOC, 0}, 2, 0, 0, 1, {EOC, EOC, 1, 0}},
        Take{"SearchFrom", {EOC, 0, EOC, 0}, 2, 2, 0, 3, {EOC, 0, 3, EOC}},
        Take{"Full", {EOC, 2, EOC}, 2, 0, ENMSD, 12345, {EOC, 2, EOC}},
        Take{"NothingFreeAboveFrom", {EOC, 0, EOC}, 2, 2, ENMSD, 12345, {EOC, 0, EOC}}),
    NamedCase{});

struct Link {
    uint32_t blk;
    int result;
    uint32_t next;
};

void PrintTo(const Link &c, std::ostream *os) { *os << "block " << c.blk; }

class NextBlock : public ::testing::TestWithParam<Link> {};

TEST_P(NextBlock, OnlyARealLinkIsFollowed) {
    const Link c = GetParam();
    // 0 ends its chain, 1 links to 3, 2 is free (a link to block 0, which
    // never follows another block, reads the same), 3 links out of range
    std::vector<uint32_t> fat = {EOC, 3, 0, 9, EOC};
    fat_ctrl ctrl = ctrl_over(fat);
    uint32_t next = 777;
    EXPECT_EQ(fat_next(&ctrl, c.blk, &next), c.result);
    EXPECT_EQ(next, c.next);
}

INSTANTIATE_TEST_SUITE_P(Cases, NextBlock,
                         ::testing::Values(Link{1, 0, 3}, Link{0, ERFCD, 777},
                                           Link{2, ERFCD, 777}, Link{3, ERFCD, 777},
                                           Link{4, ERFCD, 777}, Link{5, ERFCD, 777}));

TEST(FatCopy, StoreThenReloadDropsLaterChanges) {
    TempDir dir;
    const std::string path = dir.file("img");
    write_file(path, expected_image(128, 4));
    Mounted m(path);
    ASSERT_TRUE(m.ok());

    uint32_t b = 0;
    ASSERT_EQ(fat_take_block(&m.ctrl, FAT_EOC, &b), 0);
    ASSERT_EQ(fat_store(m.fs, &m.ctrl), 0);
    std::string img = read_file(path);
    EXPECT_EQ(img.substr(12, 16), std::string("\xff\xff\xff\xff\xff\xff\xff\xff\0\0\0\0\0\0\0\0", 16));
    // only the FAT region changed
    std::string expected = expected_image(128, 4);
    put_u32(expected, 16, FAT_EOC);
    EXPECT_EQ(first_difference(img, expected), std::string::npos);

    ASSERT_EQ(fat_take_block(&m.ctrl, b, &b), 0);
    ASSERT_EQ(fat_take_block(&m.ctrl, b, &b), 0);
    ASSERT_EQ(fat_reload(m.fs, &m.ctrl), 0);
    EXPECT_EQ(std::vector<uint32_t>(m.ctrl.fat_ptr, m.ctrl.fat_ptr + 4),
              (std::vector<uint32_t>{EOC, EOC, 0, 0}));
}

TEST(FatCopy, FailedStoreAndReload) {
    TempDir dir;
    const std::string path = dir.file("img");
    write_file(path, expected_image(128, 4));
    Mounted m(path);
    ASSERT_TRUE(m.ok());
    uint32_t b = 0;
    ASSERT_EQ(fat_take_block(&m.ctrl, FAT_EOC, &b), 0);

    // a read-only descriptor refuses the store
    const int ro = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(ro, 0);
    const fat_device ro_dev = fat_device_fd(ro);
    EXPECT_EQ(fat_store(&ro_dev, &m.ctrl), EWFCD);
    close(ro);
    // the refused change is still pending: the next store writes it
    ASSERT_EQ(fat_store(m.fs, &m.ctrl), 0);
    EXPECT_EQ(fat_entry_at(read_file(path), b), FAT_EOC);

    // an image cut inside its FAT cannot be re-read; the rollback fails
    write_file(path, expected_image(128, 4).substr(0, 20));
    const int cut = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(cut, 0);
    const fat_device cut_dev = fat_device_fd(cut);
    EXPECT_EQ(fat_reload(&cut_dev, &m.ctrl), EWFCD);
    close(cut);
}

// A store writes the new blocks before the link that joins them to the
// chain already on disk: an image that keeps only the first write has
// blocks in use that nothing reaches, never a link to a free block.
TEST(FatCopy, StoreWritesNewBlocksBeforeTheLinkToThem) {
    MemImage mem;
    mem.bytes = expected_image(128, 8);
    fat_ctrl ctrl{};
    fat_device *fs = mount_mem(&mem, &ctrl);
    ASSERT_NE(fs, nullptr);
    uint32_t b = 0;
    ASSERT_EQ(fat_take_block(&ctrl, 0, &b), 0);  // the root's block 0 gains 1
    ASSERT_EQ(fat_take_block(&ctrl, b, &b), 0);  // and 2 behind it
    mem.write_lo = 12, mem.write_hi = 16;        // the root's entry cannot be written
    EXPECT_EQ(fat_store(fs, &ctrl), EWFCD);
    EXPECT_EQ(fat_entry_at(mem.bytes, 0), FAT_EOC);
    EXPECT_EQ(fat_entry_at(mem.bytes, 1), 2u);
    EXPECT_EQ(fat_entry_at(mem.bytes, 2), FAT_EOC);
    mem.write_hi = 0;
    ASSERT_EQ(fat_store(fs, &ctrl), 0);
    EXPECT_EQ(fat_entry_at(mem.bytes, 0), 1u);
    close_mem(fs, &ctrl);
}

TEST(FatEntries, WholeEntriesOnly) {
    TempDir dir;
    const std::string path = dir.file("entries");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const fat_device dev = fat_device_fd(fd);
    const dir_entry e = make_entry("notes", FILE_ENTRY, 7, 300);
    ASSERT_TRUE(write_entry(&dev, 0, &e));
    EXPECT_EQ(read_file(path), std::string("\x01notes\0\0\0\0\x02\0\x07\0\0\0\x2c\x01\0\0", 20));

    dir_entry back{};
    ASSERT_TRUE(read_entry(&dev, 0, &back));
    EXPECT_EQ(std::string(back.name), "notes");
    EXPECT_EQ(back.index, 7u);
    EXPECT_EQ(back.len, 300u);
    EXPECT_FALSE(read_entry(&dev, 20, &back));  // nothing after it
    EXPECT_FALSE(read_entry(&dev, 10, &back));  // nor a whole one across the end
    close(fd);
}

}  // namespace
