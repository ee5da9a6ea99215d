// dvol_ls -l and -R: kinds, lengths and totals from one "P" per directory
// and one "I", the tree depth first, refusals said in a line, and the
// guards against what a damaged image can make a server send (a cycle, a
// name no path reaches, more entries than the volume holds). Without
// options the tool prints what it always printed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "copy_wire.h"
#include "fake_peer.h"
#include "named.h"
#include "process.h"
#include "served.h"
#include "tempdir.h"

namespace {

// On 64 blocks of 128 bytes: / with docs and top (1 byte), docs with notes
// (1,234 bytes), empty (0 bytes) and sub, sub with deep, deep with f (5
// bytes). Blocks taken: one for each of the four directories, 10 for notes,
// one each for f and top: 16, so 48 free, 6,144 bytes.
void make_tree(const Served &s) {
    const std::vector<std::vector<std::string>> steps = {
        {"dvol_mkdir", "/docs"},         {"dvol_mkfile", "/docs/notes"},
        {"dvol_append", "/docs/notes", std::string(1234, 'n')},
        {"dvol_mkfile", "/docs/empty"},  {"dvol_mkdir", "/docs/sub"},
        {"dvol_mkdir", "/docs/sub/deep"}, {"dvol_mkfile", "/docs/sub/deep/f"},
        {"dvol_append", "/docs/sub/deep/f", "fives"},
        {"dvol_mkfile", "/top"},         {"dvol_append", "/top", "t"},
    };
    for (const std::vector<std::string> &step : steps) {
        const RunResult r = s.tool(step[0], {step.begin() + 1, step.end()});
        ASSERT_EQ(r.status, 0) << step[0] << " " << step[1] << ": " << r.err;
    }
}

// A directory's length is 20 bytes for each of its entries: / holds 4, docs
// 5, sub and deep 3.
const std::string root_long =
    "dvol_ls: listing /\n"
    "d            80  .\n"
    "d            80  ..\n"
    "d           100  docs\n"
    "-             1  top\n"
    "       4 entries          1 bytes in files, 6,144 bytes free\n";
const std::string docs_long =
    "dvol_ls: listing /docs\n"
    "d           100  .\n"
    "d            80  ..\n"
    "-         1,234  notes\n"
    "-             0  empty\n"
    "d            60  sub\n"
    "       5 entries      1,234 bytes in files, 6,144 bytes free\n";
const std::string sub_long =
    "dvol_ls: listing /docs/sub\n"
    "d            60  .\n"
    "d           100  ..\n"
    "d            60  deep\n"
    "       3 entries          0 bytes in files, 6,144 bytes free\n";
const std::string deep_long =
    "dvol_ls: listing /docs/sub/deep\n"
    "d            60  .\n"
    "d            60  ..\n"
    "-             5  f\n"
    "       3 entries          5 bytes in files, 6,144 bytes free\n";

TEST(LsLong, EachEntryWithItsKindAndLengthThenTheTotalsAndTheFreeSpace) {
    Served s;
    ASSERT_TRUE(s.up);
    make_tree(s);
    expect_success(s.tool("dvol_ls", {"-l", "/"}), root_long);
    expect_success(s.tool("dvol_ls", {"-l", "/docs"}), docs_long);
    // a trailing slash names the same directory, as given in the heading
    expect_success(s.tool("dvol_ls", {"-l", "/docs/sub/deep/"}),
                   "dvol_ls: listing /docs/sub/deep/" + deep_long.substr(deep_long.find('\n')));
    EXPECT_EQ(s.server_err(), "");
}

TEST(LsLong, ATreeOfDepthThreeDepthFirstInTheVolumesOrder) {
    Served s;
    ASSERT_TRUE(s.up);
    make_tree(s);
    expect_success(s.tool("dvol_ls", {"-R", "/"}),
                   "dvol_ls: listing /\n.\n..\ndocs\ntop\n"
                   "dvol_ls: listing /docs\n.\n..\nnotes\nempty\nsub\n"
                   "dvol_ls: listing /docs/sub\n.\n..\ndeep\n"
                   "dvol_ls: listing /docs/sub/deep\n.\n..\nf\n");
    expect_success(s.tool("dvol_ls", {"-lR", "/"}), root_long + docs_long + sub_long + deep_long);
    // below a directory that is not the root, the paths go on from it
    expect_success(s.tool("dvol_ls", {"-R", "/docs/sub"}),
                   "dvol_ls: listing /docs/sub\n.\n..\ndeep\n"
                   "dvol_ls: listing /docs/sub/deep\n.\n..\nf\n");
    EXPECT_EQ(s.server_err(), "");
}

TEST(LsLong, AnEmptyDirectoryHoldsOnlyItselfAndItsParent) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkdir", {"/e"}), "dvol_mkdir: /e created!\n");
    // the root and /e take a block each: 62 free
    expect_success(s.tool("dvol_ls", {"-l", "/e"}),
                   "dvol_ls: listing /e\n"
                   "d            40  .\n"
                   "d            60  ..\n"
                   "       2 entries          0 bytes in files, 7,936 bytes free\n");
    expect_success(s.tool("dvol_ls", {"-R", "/e"}), "dvol_ls: listing /e\n.\n..\n");
    expect_success(s.tool("dvol_ls", {"-lR", "/e"}),
                   "dvol_ls: listing /e\n"
                   "d            40  .\n"
                   "d            60  ..\n"
                   "       2 entries          0 bytes in files, 7,936 bytes free\n");
}

// A listing that never reached its reader is no success, and says so.
TEST(LsLong, AListingThatCannotBeWrittenIsAFailure) {
    Served s;
    ASSERT_TRUE(s.up);
    for (const char *opts : {"-l", "-R"}) {
        const RunResult r =
            run({"/bin/sh", "-c", "exec \"$0\" \"$1\" / >/dev/full", bin("dvol_ls"), opts},
                s.dir.path);
        EXPECT_EQ(r.status, 1) << opts;
        EXPECT_EQ(r.out, "") << opts;
        EXPECT_EQ(r.err, "dvol_ls: cannot write to standard output\n") << opts;
    }
}

// However the options are spelled, before PATH, they ask the same.
struct Spelling {
    std::string name;
    std::vector<std::string> args;
};

const Spelling spellings[] = {
    {"Joined", {"-lR", "/docs"}},
    {"JoinedTheOtherWay", {"-Rl", "/docs"}},
    {"Apart", {"-l", "-R", "/docs"}},
    {"Repeated", {"-l", "-R", "-l", "/docs"}},
    {"EndedByTwoDashes", {"-R", "-l", "--", "/docs"}},
    // what follows PATH is ignored, as it always was
    {"ArgumentsAfterThePath", {"-lR", "/docs", "-x", "/top"}},
};

class LsSpelled : public testing::TestWithParam<Spelling> {};

TEST_P(LsSpelled, TheSameTree) {
    Served s;
    ASSERT_TRUE(s.up);
    make_tree(s);
    expect_success(s.tool("dvol_ls", GetParam().args), docs_long + sub_long + deep_long);
}

INSTANTIATE_TEST_SUITE_P(Options, LsSpelled, testing::ValuesIn(spellings), NamedCase{});

// A refused "P" is said in one line, with the path and the reason; nothing
// goes to standard output, and the server says nothing of a missing path.
struct Refused {
    std::string name;
    std::vector<std::string> args;
    std::string err;
};

const Refused refused_listings[] = {
    {"AFile", {"-l", "/top"}, "dvol_ls: /top: no such file or directory\n"},
    {"AZeroLengthFile", {"-l", "/docs/empty"}, "dvol_ls: /docs/empty: no such file or directory\n"},
    {"AMissingPath", {"-l", "/nosuch"}, "dvol_ls: /nosuch: no such file or directory\n"},
    {"BelowAFile", {"-l", "/top/x"}, "dvol_ls: /top/x: no such file or directory\n"},
    {"AMissingTree", {"-R", "/docs/nosuch"}, "dvol_ls: /docs/nosuch: no such file or directory\n"},
    {"AFileAsATree", {"-lR", "/docs/notes"}, "dvol_ls: /docs/notes: no such file or directory\n"},
};

class LsRefused : public testing::TestWithParam<Refused> {};

TEST_P(LsRefused, OneLineWithThePathAndTheReason) {
    Served s;
    ASSERT_TRUE(s.up);
    make_tree(s);
    const RunResult r = s.tool("dvol_ls", GetParam().args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(s.server_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, LsRefused, testing::ValuesIn(refused_listings), NamedCase{});

TEST(LsLong, WithoutOptionsTheListingIsAsItAlwaysWas) {
    Served s;
    ASSERT_TRUE(s.up);
    make_tree(s);
    expect_success(s.tool("dvol_ls", {"/docs"}), "dvol_ls: listing /docs\n .\t..\tnotes\tempty\tsub\n");
    // an option after PATH is an argument past the ones listed: ignored
    expect_success(s.tool("dvol_ls", {"/", "-l"}), "dvol_ls: listing /\n .\t..\tdocs\ttop\n");
    // and a refusal stays silent at the tool (the server says why)
    expect_silent_failure(s.tool("dvol_ls", {"/top"}));
}

// Usage errors end the tool before any connection (the test build would
// say that no server answers), with status 1.
struct Usage {
    std::string name;
    std::vector<std::string> args;
    std::string err;
};

const std::string usage_line = "usage: dvol_ls [-l] [-R] PATH\n";
const std::string no_path = "dvol_ls: errore nome cartella su cui listare mancante\n";

const Usage usages[] = {
    {"UnknownOption", {"-x", "/"}, "dvol_ls: unknown option -x\n" + usage_line},
    {"UnknownAfterKnown", {"-lx", "/"}, "dvol_ls: unknown option -x\n" + usage_line},
    {"UnknownSecond", {"-R", "-a", "/"}, "dvol_ls: unknown option -a\n" + usage_line},
    {"LongOption", {"--long", "/"}, "dvol_ls: unknown option --long\n" + usage_line},
    {"ControlByteInOption", {"-\x1b[2J", "/"}, "dvol_ls: unknown option -\\x1b\n" + usage_line},
    {"OptionsWithoutPath", {"-l"}, no_path},
    {"TreeWithoutPath", {"-R", "--"}, no_path},
    {"RelativePath", {"-l", "docs"}, "dvol_ls: the path must begin with /: docs\n"},
    // a lone "-" is no option, and no volume path either
    {"Dash", {"-l", "-"}, "dvol_ls: the path must begin with /: -\n"},
};

class LsUsage : public testing::TestWithParam<Usage> {};

TEST_P(LsUsage, SaidBeforeAnyConnection) {
    TempDir dir;
    std::vector<std::string> argv{std::string(TEST_TOOLS_DIR) + "/dvol_ls"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, LsUsage, testing::ValuesIn(usages), NamedCase{});

// Against a raw peer: the requests exactly, and listings no sound image
// gives.
struct Scripted {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    int status;
    std::string out;
    std::string err;
};

constexpr uint64_t ROOT = 4096;
constexpr uint64_t D = 8192;
const std::string volume = info(128, 64, 10);  // 1,280 bytes free

const Scripted scripts[] = {
    // one "P", then one "I"
    {"LongAsksOnePAndOneI",
     {"-l", "/"},
     {listing(ROOT, ROOT, file_node("f", 7)), volume},
     {path_request('P', "/"), frame('I')},
     0,
     "dvol_ls: listing /\n"
     "d            40  .\n"
     "d            40  ..\n"
     "-             7  f\n"
     "       3 entries          7 bytes in files, 1,280 bytes free\n",
     ""},
    // /c leads back to the root: not entered, said, and the rest listed;
    // one "I" for the whole tree
    {"ACycleIsNotEnteredAgain",
     {"-R", "/"},
     {listing(ROOT, ROOT, dir_node("c", ROOT) + dir_node("d", D)), volume,
      listing(D, ROOT, dir_node("up", ROOT) + dir_node("self", D))},
     {path_request('P', "/"), frame('I'), path_request('P', "/d")},
     1,
     "dvol_ls: listing /\n.\n..\nc\nd\n"
     "dvol_ls: listing /d\n.\n..\nup\nself\n",
     "dvol_ls: /c: the same directory as /, already on the way down: not entered\n"
     "dvol_ls: /d/up: the same directory as /, already on the way down: not entered\n"
     "dvol_ls: /d/self: the same directory as /d, already on the way down: not entered\n"},
    // names are shown escaped, piped too, and one with a "/" (which would
    // reach another directory) or none at all is not entered; an entry of
    // neither kind shows as "?"
    {"DamagedNamesAndKinds",
     {"-lR", "/"},
     {listing(ROOT, ROOT,
              file_node("a\nb", 1) + file_node("\x1b[2J", 2) + file_node("x\\y", 3) +
                  dir_node("s/t", D) + dir_node("", D) + node(0, 9, 100, "odd")),
      volume},
     {path_request('P', "/"), frame('I')},
     1,
     "dvol_ls: listing /\n"
     "d            40  .\n"
     "d            40  ..\n"
     "-             1  a\\nb\n"
     "-             2  \\x1b[2J\n"
     "-             3  x\\\\y\n"
     "d            40  s/t\n"
     "d            40  \n"
     "?             9  odd\n"
     "       8 entries          6 bytes in files, 1,280 bytes free\n",
     "dvol_ls: /: the directory \"s/t\" has a name no path can reach: not entered\n"
     "dvol_ls: /: the directory \"\" has a name no path can reach: not entered\n"},
    // 1 block of 128 bytes holds 6 entries: listings that pass them reach
    // the same directories again, whatever their ids say
    {"MoreEntriesThanTheVolumeHolds",
     {"-R", "/"},
     {listing(ROOT, ROOT, dir_node("a", D) + file_node("f", 0)), info(128, 1, 0),
      listing(D, ROOT, dir_node("b", D + 1) + file_node("g", 0))},
     {path_request('P', "/"), frame('I'), path_request('P', "/a")},
     1,
     "dvol_ls: listing /\n.\n..\na\nf\n",
     "dvol_ls: /a: more entries than the volume can hold: the listing stops\n"},
    // a subdirectory refused: said, and its siblings still listed
    {"ASubdirectoryRefused",
     {"-R", "/"},
     {listing(ROOT, ROOT, dir_node("bad", D) + dir_node("ok", D + 20)), volume, refusal(-3),
      listing(D + 20, ROOT, "")},
     {path_request('P', "/"), frame('I'), path_request('P', "/bad"), path_request('P', "/ok")},
     1,
     "dvol_ls: listing /\n.\n..\nbad\nok\n"
     "dvol_ls: listing /ok\n.\n..\n",
     "dvol_ls: /bad: the volume is damaged\n"},
    // the server gone after the listing: nothing more can be asked
    {"TheConnectionLost",
     {"-l", "/"},
     {listing(ROOT, ROOT, "")},
     {path_request('P', "/"), frame('I')},
     1,
     "",
     "dvol_ls: the volume's space is unknown: the connection to the server was lost\n"},
};

class LsScripted : public testing::TestWithParam<Scripted> {};

TEST_P(LsScripted, RequestsAndWhatIsShown) {
    const Scripted &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, c.replies);
    ASSERT_TRUE(peer.worker.joinable());
    std::vector<std::string> argv{bin("dvol_ls")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, dir.path);
    peer.finish();
    EXPECT_EQ(peer.requests, c.requests);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Peer, LsScripted, testing::ValuesIn(scripts), NamedCase{});

}  // namespace
