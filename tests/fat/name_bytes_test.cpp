// New names with a control byte are refused by every creation and change
// nothing; names that an older image already holds still list as stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "named.h"
#include "volume.h"

using namespace std::string_literals;

namespace {

struct LyingName {
    const char *name;
    std::string path;
};

const LyingName lying_names[] = {
    {"Tab", "/a\tb"},       {"Newline", "/a\nb"}, {"Escape", "/\x1b[2J"},
    {"Delete", "/ab\x7f"},  {"UnitSeparator", "/\x1f"},
    {"InAFolder", "/d/x\x01y"},
};

class NameBytes : public testing::TestWithParam<LyingName> {};

TEST_P(NameBytes, EveryCreationRefusesThemAndChangesNothing) {
    Volume v(128, 8);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    const std::string before = v.bytes();
    EXPECT_EQ(fat_open(v.fs(), v.ctrl(), GetParam().path.c_str()), EBADARG);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), GetParam().path.c_str()), EBADARG);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Names, NameBytes, testing::ValuesIn(lying_names), NamedCase{});

// Printable bytes at both ends of the range are names like any other.
TEST(NameBytesEdges, SpaceTildeAndHighBytesAreAccepted) {
    Volume v(128, 8);
    EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/ a~"), 0);
    EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/\x80\xff"), 0);
    char *list = nullptr;
    ASSERT_EQ(fat_ls(v.fs(), v.ctrl(), "/", &list), 0);
    EXPECT_EQ(std::string(list), ".\t..\t a~\t\x80\xff");
    free(list);
}

// An image written before the rule may hold such a name: it lists as it is.
TEST(NameBytesEdges, AStoredNameListsAsItIs) {
    Volume v(128, 8);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/abc"), 0);
    v.damage([](std::string &img) {
        const uint64_t name_at = block_at(img, 0) + 2 * ENTRY_SIZE + 1;
        img.replace(name_at, 3, "a\nc");
    });
    char *list = nullptr;
    ASSERT_EQ(fat_ls(v.fs(), v.ctrl(), "/", &list), 0);
    EXPECT_EQ(std::string(list), ".\t..\ta\nc");
    free(list);
}

}  // namespace
