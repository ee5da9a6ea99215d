// The pieces that dvol_put and dvol_get share, without a server: names,
// paths, final lines, refusal lines and the progress bar.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "capture.h"
#include "names.h"
#include "named.h"
#include "progress.h"
#include "tally.h"
#include "volume_path.h"

namespace {

// A name for the volume and what name_refusal must return for it: the reason, or an empty string
// when the volume takes the name.
struct Name {
    const char *name;
    std::string entry;
    std::string refusal;
};

const Name names[] = {
    {"Eight", "abcdefgh", ""},
    {"Nine", "abcdefghi", "names have at most 8 bytes"},
    {"Empty", "", "no name to copy it under"},
    {"Dot", ".", "\".\" names a folder itself"},
    {"DotDot", "..", "\"..\" names a folder itself"},
    {"Tab", "a\tb", "names have no control characters"},
    {"Delete", "ab\x7f", "names have no control characters"},
    {"LongAndControl", "abcdefghi\x01", "names have no control characters"},
    {"HighBytes", "\xc3\xa8t\xc3\xa9", ""},
    {"Space", "a b", ""},
    {"Slash", "a/b", "names have no \"/\""},
};

class NameRefusal : public testing::TestWithParam<Name> {};

TEST_P(NameRefusal, SaysWhyTheVolumeWouldRefuseIt) {
    EXPECT_EQ(name_refusal(GetParam().entry), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Names, NameRefusal, testing::ValuesIn(names), NamedCase{});

// The host's rule, which a name of the volume must pass before it becomes
// a host file: no length limit, but nothing that leaves the folder.
const Name host_names[] = {
    {"Long", "a-name-far-longer-than-eight", ""},
    {"HighBytes", "\xc3\xa8t\xc3\xa9", ""},
    {"DotsInside", "a..b", ""},
    {"ThreeDots", "...", ""},
    {"Empty", "", "no name to copy it under"},
    {"Dot", ".", "\".\" names a folder itself"},
    {"DotDot", "..", "\"..\" names a folder itself"},
    {"ClimbsOut", "../x", "names have no \"/\""},
    {"ClimbsTwice", "../../dd", "names have no \"/\""},
    {"Absolute", "/etc", "names have no \"/\""},
    {"TrailingSlash", "d/", "names have no \"/\""},
    {"Escape", "a\x1b[2J", "names have no control characters"},
    {"Newline", "a\nb", "names have no control characters"},
};

class HostNameRefusal : public testing::TestWithParam<Name> {};

TEST_P(HostNameRefusal, SaysWhyTheHostFolderCannotTakeIt) {
    EXPECT_EQ(host_name_refusal(GetParam().entry), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(Names, HostNameRefusal, testing::ValuesIn(host_names), NamedCase{});

struct Shortened {
    const char *name;
    std::string entry;
    std::vector<std::string> taken;
    std::string short_form;
};

// "m~" and a number up to n, each with ".txt": the names a directory holds
// after n - 1 short names of "meeting-2024.txt" (the first nine "me~").
std::vector<std::string> meetings(int n) {
    std::vector<std::string> taken;
    for (int i = 1; i < n; i++)
        taken.push_back(std::string(i < 10 ? "me~" : "m~") + std::to_string(i) + ".txt");
    return taken;
}

const Shortened shortened[] = {
    {"NoExtension", "changelog", {}, "change~1"},
    {"AnExtensionKept", "meeting-2024.txt", {}, "me~1.txt"},
    {"TheLastDotsExtension", "changelog.Debian.gz", {}, "cha~1.gz"},
    {"AnExtensionTooLong", "archive.json", {}, "archiv~1"},
    {"ALeadingDotIsNoExtension", ".bashrc-long", {}, ".bashr~1"},
    {"ATrailingDotIsNoExtension", "abcdefghi.", {}, "abcdef~1"},
    {"TheNextNumber", "changelog", {"change~1", "change~2"}, "change~3"},
    {"OtherNamesDoNotCount", "changelog", {"change~", "chang~1", "change~1.txt"}, "change~1"},
    // two digits leave one byte before the "~" beside the extension
    {"TwoDigits", "meeting-2024.txt", meetings(10), "m~10.txt"},
    // three would leave none: the extension goes, the name's bytes come back
    {"ThreeDigitsDropTheExtension", "meeting-2024.txt", meetings(100), "meet~100"},
    // ten bytes of five characters: never cut inside one
    {"WholeCharacters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", {},
     "\xc3\xa9\xc3\xa9\xc3\xa9~1"},
    {"WholeCharactersBeforeTwoDigits", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
     {"\xc3\xa9\xc3\xa9\xc3\xa9~1", "\xc3\xa9\xc3\xa9\xc3\xa9~2", "\xc3\xa9\xc3\xa9\xc3\xa9~3",
      "\xc3\xa9\xc3\xa9\xc3\xa9~4", "\xc3\xa9\xc3\xa9\xc3\xa9~5", "\xc3\xa9\xc3\xa9\xc3\xa9~6",
      "\xc3\xa9\xc3\xa9\xc3\xa9~7", "\xc3\xa9\xc3\xa9\xc3\xa9~8", "\xc3\xa9\xc3\xa9\xc3\xa9~9"},
     "\xc3\xa9\xc3\xa9~10"},
    // no whole character fits beside the extension: the extension goes
    {"AFourByteCharacterBeforeTheExtension", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80.txt", {},
     "\xf0\x9f\x98\x80~1"},
    // bytes that are no UTF-8 are cut where the room ends
    {"NoCharactersAtAll", "\x80\x80\x80\x80\x80\x80\x80\x80\x80", {},
     "\x80\x80\x80\x80\x80\x80~1"},
};

class ShortName : public testing::TestWithParam<Shortened> {};

TEST_P(ShortName, IsTheFirstFreeOfAtMostEightBytes) {
    const Shortened &p = GetParam();
    const std::unordered_set<std::string> taken(p.taken.begin(), p.taken.end());
    const std::string got = short_name(p.entry, taken);
    EXPECT_EQ(got, p.short_form);
    EXPECT_LE(got.size(), 8u);
    EXPECT_EQ(name_refusal(got), "");
}

INSTANTIATE_TEST_SUITE_P(Names, ShortName, testing::ValuesIn(shortened), NamedCase{});

// A copy takes host paths (relative ones too) and volume paths apart by
// the same slash rules; a volume path's parent is tested with the channel.
struct Path {
    const char *name;
    std::string path;
    std::string last;
    std::string with_x;  // joined(path, "x")
};

const Path paths[] = {
    {"Root", "/", "", "/x"},
    {"RootSlashes", "//", "", "/x"},
    {"InRoot", "/d", "d", "/d/x"},
    {"Deeper", "/d/e/", "e", "/d/e/x"},
    {"Relative", "top", "top", "top/x"},
    {"RelativeDeeper", "top/sub//", "sub", "top/sub/x"},
};

class Paths : public testing::TestWithParam<Path> {};

TEST_P(Paths, TakeTrailingSlashesAsNone) {
    EXPECT_EQ(path_last_name(GetParam().path), GetParam().last);
    EXPECT_EQ(joined(GetParam().path, "x"), GetParam().with_x);
}

INSTANTIATE_TEST_SUITE_P(Paths, Paths, testing::ValuesIn(paths), NamedCase{});

TEST(Tally, TheFinalLineCountsInSingularAndPlural) {
    // The counts left out here start at zero, and zero takes the plural.
    tally t{.tool = "dvol_put"};
    EXPECT_EQ(tally_line(t), "dvol_put: 0 files, 0 directories, 0 bytes copied");
    t.files = 1;
    t.directories = 1;
    t.bytes = 1;
    EXPECT_EQ(tally_line(t), "dvol_put: 1 file, 1 directory, 1 byte copied");
    t.files = 3;
    t.directories = 2;
    t.bytes = 12345;
    EXPECT_EQ(tally_line(t), "dvol_put: 3 files, 2 directories, 12345 bytes copied");
}

TEST(Tally, ARefusalIsOneLineWithControlBytesShown) {
    tally t{.tool = "dvol_get"};
    EXPECT_EQ(stderr_of([&] { tally_refuse(&t, "/a\nb", "x\x1b[2J exists"); }),
              "dvol_get: skipped /a\\x0ab: x\\x1b[2J exists\n");
    EXPECT_EQ(t.skipped, 1u);
}

TEST(Progress, ShownOnlyOnATerminalPastFourMiB) {
    // 4u << 20 is 4194304 bytes: exactly that much draws no bar, one byte more does.
    EXPECT_FALSE(progress_wanted(true, 4u << 20));
    EXPECT_TRUE(progress_wanted(true, (4u << 20) + 1));
    EXPECT_FALSE(progress_wanted(false, 1u << 30));
}

TEST(Progress, TheLineSaysBytesDoneOfTotal) {
    // The bar has 30 cells and rounds down: 25% of 30 is 7.5, drawn as 7.
    EXPECT_EQ(progress_line(0, 8000000),
              "[..............................] 0 / 8000000 bytes 0%");
    EXPECT_EQ(progress_line(2000000, 8000000),
              "[#######.......................] 2000000 / 8000000 bytes 25%");
    EXPECT_EQ(progress_line(8000000, 8000000),
              "[##############################] 8000000 / 8000000 bytes 100%");
    // a file that grew while it was copied does not run the bar over
    EXPECT_EQ(progress_line(9000000, 8000000), progress_line(8000000, 8000000));
}

TEST(Progress, NothingIsDrawnWhereStandardErrorIsNoTerminal) {
    progress p;
    const std::string drawn = stderr_of([&] {
        progress_begin(&p, 1u << 30);
        progress_add(&p, 1u << 29);
        progress_clear(&p);
    });
    EXPECT_EQ(drawn, "");
    // The count goes on even when nothing is drawn.
    EXPECT_EQ(p.done, uint64_t(1) << 29);
}

}  // namespace
