// Hand-damaged images: resolution and both creations give a code, read
// nothing outside the image and write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "util.h"
#include "volume.h"

namespace {

// 128-byte blocks, 32 of them: blk_base 140, block k at 140 + 128 k.
constexpr uint32_t N = 32;
constexpr uint64_t BASE = 140;
constexpr uint64_t block(uint32_t k) { return BASE + 128 * uint64_t{k}; }
constexpr uint64_t fat(uint32_t k) { return 12 + 4 * uint64_t{k}; }
constexpr uint64_t DOT_LEN = 16;

// A root whose first block is full (".", ".." and four empty names), so
// that reading a seventh entry needs the link after block 0.
void claim_seven(std::string &img) { put_u32(img, BASE + DOT_LEN, 7 * ENTRY_SIZE); }

// A root holding the directory a at block index.
void dir_a_at(std::string &img, uint32_t index) {
    put_entry(img, BASE + 40, make_entry("a", SUB_ENTRY, index, 40));
    put_u32(img, BASE + DOT_LEN, 60);
}

struct Damage {
    const char *what;
    std::function<void(std::string &)> apply;
    const char *cd_path;
    int cd_result;
    const char *new_path;  // for fat_open and fat_mkdir
    int new_result;
};

std::ostream &operator<<(std::ostream &os, const Damage &d) { return os << d.what; }

class Damaged : public testing::TestWithParam<Damage> {};

TEST_P(Damaged, GivesItsCodeAndWritesNothing) {
    const Damage &d = GetParam();
    std::string img = fresh_image(128, N);
    d.apply(img);
    Volume v(img);
    ASSERT_TRUE(v.m->ok());
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), d.cd_path, ACT_CD), d.cd_result);
    EXPECT_EQ(fat_open(v.fs(), v.ctrl(), d.new_path), d.new_result);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), d.new_path), d.new_result);
    EXPECT_EQ(v.bytes(), img);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Images, Damaged, testing::Values(
    Damage{"dot len beyond a one-block chain", claim_seven, "/x", ERFCD, "/x", ERFCD},
    Damage{"link 0",
           [](std::string &img) { claim_seven(img); put_u32(img, fat(0), 0); },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"link equal to num_block",
           [](std::string &img) { claim_seven(img); put_u32(img, fat(0), N); },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"link 0xFFFFFFFE",
           [](std::string &img) { claim_seven(img); put_u32(img, fat(0), 0xFFFFFFFE); },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"root dot index out of range",
           [](std::string &img) { put_u32(img, BASE + 12, N); },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"directory index equal to num_block",
           [](std::string &img) { dir_a_at(img, N); },
           "/a", ERFCD, "/a/x", ERFCD},
    // 140 + 33554431 * 128 wraps to 12 in 32 bits: the FAT's first byte
    Damage{"directory index wrapping onto the FAT",
           [](std::string &img) { dir_a_at(img, 33554431); },
           "/a", ERFCD, "/a/x", ERFCD},
    Damage{"subdirectory dot index out of range",
           [](std::string &img) {
               dir_a_at(img, 1);
               put_u32(img, fat(1), FAT_EOC);
               put_entry(img, block(1), make_entry(".", SUB_ENTRY, N, 40));
               put_entry(img, block(1) + 20, make_entry("..", SUB_ENTRY, 0, 40));
           },
           "/a/x", ERFCD, "/a/x", ERFCD},
    // a directory's last block that the FAT calls free would be taken
    // again, for the directory itself or for a new directory, over entries
    Damage{"root's block marked free",
           [](std::string &img) { put_u32(img, fat(0), FAT_FREE); },
           "/x", ENSFD, "/x", ERFCD},
    Damage{"full root block marked free",
           [](std::string &img) {
               const char *names[] = {"f1", "f2", "f3", "f4"};
               for (uint32_t k = 0; k < 4; k++)
                   put_entry(img, BASE + 40 + 20 * k, make_entry(names[k], FILE_ENTRY, 0, 0));
               put_u32(img, BASE + DOT_LEN, 6 * ENTRY_SIZE);
               put_u32(img, fat(0), FAT_FREE);
           },
           "/x", ENSFD, "/x", ERFCD},
    Damage{"subdirectory's block marked free",
           [](std::string &img) {
               dir_a_at(img, 1);
               put_entry(img, block(1), make_entry(".", SUB_ENTRY, 1, 40));
               put_entry(img, block(1) + 20, make_entry("..", SUB_ENTRY, 0, 40));
           },
           "/a/x", ENSFD, "/a/x", ERFCD},
    Damage{"chain looping on itself with a huge len",
           [](std::string &img) {
               put_u32(img, BASE + DOT_LEN, 0xFFFFFFF0);
               put_u32(img, fat(0), 1);
               put_u32(img, fat(1), 1);
           },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"chain looping over two blocks with a huge len",
           [](std::string &img) {
               put_u32(img, BASE + DOT_LEN, 0xFFFFFFF0);
               put_u32(img, fat(0), 1);
               put_u32(img, fat(1), 2);
               put_u32(img, fat(2), 1);
           },
           "/x", ERFCD, "/x", ERFCD},
    Damage{"image ending before the chain's second block",
           [](std::string &img) {
               claim_seven(img);
               put_u32(img, fat(0), 1);
               put_u32(img, fat(1), FAT_EOC);
               img.resize(block(1));
           },
           "/x", ERBD, "/x", ERBD},
    Damage{"image ending inside an entry",
           [](std::string &img) {
               put_u32(img, BASE + DOT_LEN, 3 * ENTRY_SIZE);
               img.resize(BASE + 50);
           },
           "/x", ERBD, "/x", ERBD}));

// Nine name bytes without a zero: compared as stored, never past them.
TEST(DamagedName, NineBytesMatchNoEightCharacterName) {
    std::string img = fresh_image(128, N);
    dir_a_at(img, 1);
    dir_entry e = make_entry("abcdefgh", SUB_ENTRY, 1, 40);
    e.name[8] = 'i';
    put_entry(img, BASE + 40, e);
    Volume v(img);
    EXPECT_EQ(parsing(v.fs(), v.ctrl(), "/abcdefgh", ACT_CD), ENSFD);
}

// A "." len that is not a multiple of 20 counts its whole entries only.
TEST(DamagedLen, PartialEntryIsNotCounted) {
    std::string img = fresh_image(128, N);
    put_u32(img, BASE + DOT_LEN, 59);
    Volume v(img);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/x"), 0);
    put_entry(img, BASE + 40, make_entry("x", FILE_ENTRY, 0, 0));
    put_u32(img, BASE + DOT_LEN, 79);
    EXPECT_EQ(v.bytes(), img);
}

}  // namespace
