// The pieces that the client tools and the mount share before a request:
// a path taken apart, the byte rule of a name, and text made safe to print.
#include <gtest/gtest.h>

#include <string>

#include "named.h"
#include "shown.h"
#include "volume_path.h"

namespace {

struct VolumePath {
    const char *name;
    std::string path;
    std::string trimmed;
    std::string last;
    std::string parent;
};

const VolumePath volume_paths[] = {
    {"Root", "/", "/", "", "/"},
    {"RootSlashes", "//", "/", "", "/"},
    {"InRoot", "/d", "/d", "d", "/"},
    {"InRootSlash", "/d/", "/d", "d", "/"},
    {"Deeper", "/d/e/", "/d/e", "e", "/d"},
    {"DoubledInside", "/d//e//", "/d//e", "e", "/d/"},
    // the client and the mount once gave "." and "/" here: a volume path
    // is absolute, so what holds a bare name is the root
    {"NoSlash", "d", "d", "d", "/"},
    {"Empty", "", "", "", "/"},
};

class VolumePaths : public testing::TestWithParam<VolumePath> {};

TEST_P(VolumePaths, TakeTrailingSlashesAsNoneAndEndAtTheRoot) {
    EXPECT_EQ(path_trimmed(GetParam().path), GetParam().trimmed);
    EXPECT_EQ(path_last_name(GetParam().path), GetParam().last);
    EXPECT_EQ(volume_parent(GetParam().path), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(Paths, VolumePaths, testing::ValuesIn(volume_paths), NamedCase{});

TEST(NameBytes, OnlyControlBytesBreakTheRule) {
    EXPECT_FALSE(name_has_control_byte(""));
    EXPECT_FALSE(name_has_control_byte("abcdefgh"));
    EXPECT_FALSE(name_has_control_byte(" ~"));                // 0x20 and 0x7E
    EXPECT_FALSE(name_has_control_byte("\xc3\xa8\x80\xff"));  // bytes of 0x80 and up
    EXPECT_TRUE(name_has_control_byte("a\tb"));
    EXPECT_TRUE(name_has_control_byte(std::string("a\0b", 3)));
    EXPECT_TRUE(name_has_control_byte("ab\x1f"));
    EXPECT_TRUE(name_has_control_byte("\x7f"));
}

struct Shown {
    const char *name;
    shown_as as;
    std::string out;
};

// One text through each place: a tab, a newline, a backslash, a control
// byte, DEL, a high byte and a quote.
const std::string TEXT = "a\tb\nc\\d\x01\x7f\x80\"e";

const Shown showns[] = {
    {"Line", shown_as::line, "a\\x09b\\x0ac\\d\\x01\\x7f\x80\"e"},
    {"Listing", shown_as::listing, "a\tb\\nc\\\\d\\x01\\x7f\x80\"e"},
    {"Quoted", shown_as::quoted, "a\\x09b\\x0ac\\x5cd\\x01\\x7f\\x80\\x22e"},
};

class Showns : public testing::TestWithParam<Shown> {};

TEST_P(Showns, EscapeWhatWouldActOnTheTerminal) {
    EXPECT_EQ(shown(TEXT, GetParam().as), GetParam().out);
    EXPECT_EQ(shown("", GetParam().as), "");
    EXPECT_EQ(shown("plain name", GetParam().as), "plain name");
}

INSTANTIATE_TEST_SUITE_P(Places, Showns, testing::ValuesIn(showns), NamedCase{});

}  // namespace
