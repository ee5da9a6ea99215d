// Appends of bytes of any value (fat_append): only at the end the caller
// names, as much as the volume has room for; and the free-block count.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "blocks.h"
#include "pattern.h"
#include "sized.h"
#include "volume.h"

namespace {

using namespace std::string_literals;

// The bytes of /f as they lie in the image.
std::string content_of_f(const Volume &v) {
    const std::string img = v.bytes();
    return file_content(img, root_file(img, "f"));
}

struct Appended {
    int result;
    uint32_t appended;
    uint32_t end;
};

Appended append(const Volume &v, const char *path, uint32_t at, const std::string &data) {
    Appended a{0, 77, 77};
    a.result = fat_append(v.fs(), v.ctrl(), path, at, data.data(), uint32_t(data.size()),
                          &a.appended, &a.end);
    return a;
}

void expect_appended(const Appended &a, uint32_t appended, uint32_t end) {
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.appended, appended);
    EXPECT_EQ(a.end, end);
}

struct LengthCase {
    const char *name;
    Size before;  // the file's length before the append
    Size data;
};

const LengthCase length_cases[] = {
    {"into_an_empty_file", {0, 0}, {0, 10}},
    {"a_block_into_an_empty_file", {1, 0}, {1, 0}},
    {"to_the_end_of_a_block", {0, 1}, {1, -1}},
    {"behind_a_full_block", {1, 0}, {0, 1}},
    {"across_two_boundaries", {0, 5}, {2, 0}},
};

class AppendLengths : public testing::TestWithParam<std::tuple<int, LengthCase>> {};

// Zero bytes and every other value land as given, at the end named.
TEST_P(AppendLengths, LandsEveryByteAtTheEnd) {
    const auto &[bs, c] = GetParam();
    Volume v(bs, 16);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    std::string model = pattern(1, c.before.at(bs));
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", model.data(), int(model.size())), 0);
    std::string data = pattern(2, c.data.at(bs));
    data[0] = '\0';
    data[data.size() - 1] = '\0';
    const uint32_t len = uint32_t(model.size());
    expect_appended(append(v, "/f", len, data), uint32_t(data.size()),
                    len + uint32_t(data.size()));
    model += data;
    EXPECT_EQ(content_of_f(v), model);
    // and wherever the end is
    expect_appended(append(v, "/f", FAT_AT_END, "\0\0x"s), 3, uint32_t(model.size()) + 3);
    EXPECT_EQ(content_of_f(v), model + "\0\0x"s);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Sizes, AppendLengths,
                         testing::Combine(testing::ValuesIn(kBlockSizes),
                                          testing::ValuesIn(length_cases)),
                         SizedCase{});

// An append that names another end changes nothing and says where the end is.
TEST(Append, AtAnotherOffsetChangesNothing) {
    Volume v(128, 16);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", "hello", 5), 0);
    const std::string before = v.bytes();
    for (uint32_t at : {0u, 4u, 6u, 1000u}) {
        expect_appended(append(v, "/f", at, "abc"), 0, 5);
        EXPECT_EQ(v.bytes(), before) << "at " << at;
    }
    expect_appended(append(v, "/f", 5, ""), 0, 5);
    expect_appended(append(v, "/f", FAT_AT_END, ""), 0, 5);
    EXPECT_EQ(v.bytes(), before);
}

// Room for less than the data: what fits goes in, and the next append is
// refused with the volume as it was.
TEST(Append, TakesWhatFitsThenRefuses) {
    Volume v(128, 4);  // blocks 1 to 3 free
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", "12345", 5), 0);
    const std::string data = pattern(7, 500);
    // the rest of block 1 and blocks 2 and 3
    expect_appended(append(v, "/f", 5, data), 379, 384);
    EXPECT_EQ(content_of_f(v), "12345" + data.substr(0, 379));
    EXPECT_EQ(fat_free_blocks(v.ctrl()), 0u);
    const std::string full = v.bytes();
    Appended a = append(v, "/f", 384, "x");
    EXPECT_EQ(a.result, ENMSD);
    EXPECT_EQ(v.bytes(), full);
    EXPECT_TRUE(v.fat_on_disk());
}

// A last block with room left takes bytes on a volume without a free block.
TEST(Append, FillsTheLastBlockOfAFullVolume) {
    Volume v(128, 3);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/g"), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/g", "g", 1), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", "f", 1), 0);
    ASSERT_EQ(fat_free_blocks(v.ctrl()), 0u);
    expect_appended(append(v, "/f", 1, std::string(200, 'z')), 127, 128);
    EXPECT_EQ(content_of_f(v), "f" + std::string(127, 'z'));
}

struct RefusalCase {
    const char *name;
    const char *path;
    int result;
};

class AppendRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(AppendRefusal, GivesItsCodeAndWritesNothing) {
    Volume v(128, 16);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    const std::string before = v.bytes();
    const Appended a = append(v, GetParam().path, FAT_AT_END, "data");
    EXPECT_EQ(a.result, GetParam().result);
    EXPECT_EQ(v.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Paths, AppendRefusal,
                         testing::Values(RefusalCase{"root", "/", EFDAE},
                                         RefusalCase{"a_directory", "/d", ENSFD},
                                         RefusalCase{"missing", "/g", ENSFD},
                                         RefusalCase{"long_name", "/ninechars", ENTL},
                                         RefusalCase{"relative", "f", EBADARG}),
                         NamedCase{});

TEST(Append, NullArgumentsAndHugeCountsAreRefused) {
    Volume v(128, 8);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    uint32_t n = 0, end = 0;
    EXPECT_EQ(fat_append(v.fs(), v.ctrl(), nullptr, 0, "a", 1, &n, &end), EBADARG);
    EXPECT_EQ(fat_append(v.fs(), v.ctrl(), "/f", 0, nullptr, 1, &n, &end), EBADARG);
    EXPECT_EQ(fat_append(v.fs(), v.ctrl(), "/f", 0, "a", 1, nullptr, &end), EBADARG);
    EXPECT_EQ(fat_append(v.fs(), v.ctrl(), "/f", 0, "a", 0x80000000u, &n, &end), EBADARG);
}

// The free count leaves out block 0 whatever the FAT says of it.
TEST(FreeBlocks, CountsWhatCanBeTaken) {
    Volume v(128, 10);
    EXPECT_EQ(fat_free_blocks(v.ctrl()), 9u);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    EXPECT_EQ(fat_free_blocks(v.ctrl()), 8u);
    v.ctrl()->fat_ptr[0] = FAT_FREE;
    EXPECT_EQ(fat_free_blocks(v.ctrl()), 8u);
}

}  // namespace
