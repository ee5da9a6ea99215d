// Block 0 is always the root's: a FAT whose entry 0 reads free does not
// make it a block to hand out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "volume.h"

namespace {

std::string names(const Volume &v, const char *path) {
    char *list = nullptr;
    const int r = fat_ls(v.fs(), v.ctrl(), path, &list);
    if (r != 0) return "code " + std::to_string(r);
    std::string s = list;
    free(list);
    return s;
}

// 8 blocks of 128 bytes; /a (block 1) holds 6 entries, its first block full;
// the only damage: the FAT calls the root's block 0 free.
std::unique_ptr<Volume> root_marked_free() {
    auto v = std::make_unique<Volume>(128, 8);
    EXPECT_EQ(fat_mkdir(v->fs(), v->ctrl(), "/a"), 0);
    for (const char *p : {"/a/f1", "/a/f2", "/a/f3", "/a/f4"})
        EXPECT_EQ(fat_open(v->fs(), v->ctrl(), p), 0);
    v->damage([](std::string &img) { put_u32(img, 12, FAT_FREE); });
    return v;
}

TEST(RootBlock, AllocationNeverTakesIt) {
    std::vector<uint32_t> fat{FAT_FREE, FAT_FREE, FAT_FREE};
    fat_ctrl ctrl{.b_sector = {.fs_type = 'F', .gap = {}, .block_size = 128, .num_block = 3},
                  .fat_ptr = fat.data(), .blk_base = 12 + 4 * 3};
    uint32_t b = 99;
    ASSERT_EQ(fat_take_block(&ctrl, FAT_EOC, &b), 0);
    EXPECT_EQ(b, 1u);
    ASSERT_EQ(fat_take_block(&ctrl, FAT_EOC, &b), 0);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(fat_take_block(&ctrl, FAT_EOC, &b), ENMSD);
    EXPECT_EQ(fat[0], FAT_FREE);
}

TEST(RootBlock, ACreationInAFullDirectoryLeavesTheRootAlone) {
    auto v = root_marked_free();
    ASSERT_EQ(names(*v, "/"), ".\t..\ta");
    ASSERT_EQ(fat_open(v->fs(), v->ctrl(), "/a/z"), 0);
    EXPECT_EQ(names(*v, "/"), ".\t..\ta");
    EXPECT_EQ(names(*v, "/a"), ".\t..\tf1\tf2\tf3\tf4\tz");
    const std::string img = v->bytes();
    EXPECT_EQ(fat_entry_at(img, 1), 2u);  // /a grew into block 2
    EXPECT_EQ(fat_entry_at(img, 2), FAT_EOC);
    EXPECT_EQ(fat_entry_at(img, 0), FAT_FREE);
}

}  // namespace
