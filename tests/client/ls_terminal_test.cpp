// dvol_ls on a terminal shows control bytes of stored names as escapes, so
// that a name cannot move the cursor or fake a line; piped, the listing is
// byte for byte what the server sent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "copy_wire.h"
#include "fake_peer.h"
#include "on_terminal.h"
#include "process.h"
#include "tempdir.h"

using namespace std::string_literals;

namespace {

struct Listing {
    const char *name;
    std::string names;  // the reply's body, tab-joined
    std::string shown;  // what a terminal gets after "dvol_ls: listing /\n "
};

const Listing listings[] = {
    {"Plain", ".\t..\tdocs\tx y", ".\t..\tdocs\tx y"},
    {"Newline", ".\t..\ta\nb", ".\t..\ta\\nb"},
    {"Escape", ".\t..\t\x1b[2J", ".\t..\t\\x1b[2J"},
    {"CarriageReturn", ".\t..\tok\rno", ".\t..\tok\\x0dno"},
    {"UnitSeparatorAndDelete", ".\t..\t\x1f\x7f", ".\t..\t\\x1f\\x7f"},
    {"Backslash", ".\t..\ta\\x41", ".\t..\ta\\\\x41"},
    // high bytes are no control bytes: UTF-8 names show as they are
    {"HighBytes", ".\t..\t\xc3\xa9t\xc3\xa9", ".\t..\t\xc3\xa9t\xc3\xa9"},
};

class LsShown : public testing::TestWithParam<Listing> {};

TEST_P(LsShown, OnATerminalControlBytesAreEscaped) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, {frame('0', GetParam().names)});
    const RunResult r = run_on_terminal({bin("dvol_ls"), "/"}, dir.path);
    peer.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dvol_ls: listing /\n " + GetParam().shown + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_P(LsShown, ThroughAPipeTheBytesAreAsSent) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, {frame('0', GetParam().names)});
    const RunResult r = run({bin("dvol_ls"), "/"}, dir.path);
    peer.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dvol_ls: listing /\n " + GetParam().names + "\n");
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Names, LsShown, testing::ValuesIn(listings),
                         [](const auto &i) { return std::string(i.param.name); });

// With -l and -R each entry is a line, so a name shows escaped whether the
// listing goes to a terminal or through a pipe: the same bytes both ways.
TEST(LsShown, LongListingsAreEscapedOnATerminalAndThroughAPipe) {
    const std::string expected = "dvol_ls: listing /\n"
                                 "d            40  .\n"
                                 "d            40  ..\n"
                                 "-             1  a\\nb\n"
                                 "-             2  \\x1b[2J\n"
                                 "       4 entries          3 bytes in files, 1,280 bytes free\n";
    for (const bool terminal : {true, false}) {
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
        FakePeer peer(dir.path, {listing(4096, 4096, file_node("a\nb", 1) + file_node("\x1b[2J", 2)),
                                 info(128, 64, 10)});
        const std::vector<std::string> argv{bin("dvol_ls"), "-l", "/"};
        const RunResult r = terminal ? run_on_terminal(argv, dir.path) : run(argv, dir.path);
        peer.finish();
        EXPECT_EQ(r.status, 0) << terminal;
        EXPECT_EQ(r.out, expected) << terminal;
        EXPECT_EQ(r.err, "") << terminal;
    }
}

}  // namespace
