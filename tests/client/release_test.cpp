// Whatever way a tool ends, its exit handler leaves nothing allocated: every
// run here goes under valgrind, which turns any block still held at exit
// (even one still reachable) into its own exit status and report. The
// tools checked are the test builds, linked from the same objects as the
// installed ones but against the shared C library, whose allocations
// valgrind follows (the installed tools are linked statically).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "copy_wire.h"
#include "fake_peer.h"
#include "named.h"
#include "sanitized.h"
#include "served.h"

namespace {

const std::string valgrind = "/usr/bin/valgrind";
constexpr int HELD_AT_EXIT = 99;

// valgrind cannot run programs built with a sanitizer of their own; under
// ASan, LeakSanitizer still finds the blocks lost at exit, though not those
// still reachable
bool no_valgrind() { return sanitized || !file_exists(valgrind); }

std::string test_tool(const std::string &tool) { return std::string(TEST_TOOLS_DIR) + "/" + tool; }

RunResult checked(const std::string &program, const std::vector<std::string> &args,
                  const std::string &cwd) {
    std::vector<std::string> argv{valgrind, "-q", "--leak-check=full", "--show-leak-kinds=all",
                                  "--errors-for-leak-kinds=all",
                                  "--error-exitcode=" + std::to_string(HELD_AT_EXIT), program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, cwd);
}

struct Ending {
    std::string tool;
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// An err that stands for no_server_text of the run's tool and folder.
const std::string NO_SERVER = "(no server)";

struct OfflineEnding {
    const char *name;
    Ending ending;
};

const OfflineEnding offline_endings[] = {
    {"mkdir_without_a_name",
     {"dvol_mkdir", {}, 1, "",
      "dvol_mkdir: errore non e' stato passato alcun nome per la cartella da creare\n"}},
    {"read_offset_without_digits",
     {"dvol_read", {"/f", "x", "1"}, 1, "", "dvol_read: No digits were found (offset)\n"}},
    // recorded through errore only
    {"read_len_beyond_64_bits", {"dvol_read", {"/f", "0", "99999999999999999999"}, 1, "", ""}},
    // the text of no_server_text, which names the run's folder
    {"cp_without_a_server", {"dvol_cp", {"/a", "/b"}, 1, "", NO_SERVER}},
    {"mkdir_without_a_server", {"dvol_mkdir", {"/a"}, 1, "", NO_SERVER}},
};

class ToolsReleaseOffline : public testing::TestWithParam<OfflineEnding> {};

TEST_P(ToolsReleaseOffline, EveryEndingWithoutAServer) {
    if (no_valgrind()) GTEST_SKIP() << "valgrind is not installed or cannot run these builds";
    const Ending &e = GetParam().ending;
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    RunResult r = checked(test_tool(e.tool), e.args, dir.path);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.out, e.out);
    EXPECT_EQ(r.err, e.err == NO_SERVER ? no_server_text(e.tool, dir.path) : e.err);
}

INSTANTIATE_TEST_SUITE_P(Endings, ToolsReleaseOffline, testing::ValuesIn(offline_endings),
                         NamedCase{});

TEST(ToolsRelease, EveryEndingAgainstTheServer) {
    if (no_valgrind()) GTEST_SKIP() << "valgrind is not installed or cannot run these builds";
    Served s;
    ASSERT_TRUE(s.up);
    const Ending endings[] = {
        {"dvol_mkdir", {"/d"}, 0, "dvol_mkdir: /d created!\n", ""},
        {"dvol_mkdir", {"/d"}, 1, "", "dvol_mkdir: /d: a directory of that name exists\n"},
        {"dvol_mkfile", {"/f"}, 0, "dvol_mkfile: file /f created \n", ""},
        {"dvol_append", {"/f", "hello"}, 0, "dvol_append: appended \"hello\"\n", ""},
        {"dvol_ls", {"/"}, 0, "dvol_ls: listing /\n .\t..\td\tf\n", ""},
        {"dvol_ls", {"/nosuch"}, 1, "", "dvol_ls: /nosuch: no such directory\n"},
        {"dvol_append", {"/d", "x"}, 1, "", "dvol_append: /d: a directory, not a file\n"},
        {"dvol_read", {"/f", "0", "5"}, 0, "dvol_read: read: /f \"hello\"\n", ""},
        {"dvol_read", {"/f", "5", "5"}, 1, "",
         "dvol_read: /f: nothing from byte 5 on, the file has 5 bytes\n"},
        {"dvol_cp", {"/f", "/g"}, 0, "dvol_cp: /g written \n", ""},
        {"dvol_cp", {"/nosuch", "/h"}, 1, "", "dvol_cp: /nosuch: no such file\n"},
        {"dvol_cp", {"/f", "/g"}, 1, "", "dvol_cp: /g: a file of that name exists\n"},
    };
    for (const Ending &e : endings) {
        SCOPED_TRACE(e.tool + " " + e.args.back());
        RunResult r = checked(test_tool(e.tool), e.args, s.dir.path);
        EXPECT_EQ(r.status, e.status);
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, e.err);
    }
}

// A reply to "F" has no body from the real server; a peer that sends one
// anyway must not make the copy lose it when the next request is built.
TEST(ToolsRelease, CopyReleasesBodiesOnRepliesThatNeedNone) {
    if (no_valgrind()) GTEST_SKIP() << "valgrind is not installed or cannot run these builds";
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, {stat_file(4), frame('0', "made"), frame('0', "tail"),
                             appended(4, 4)});
    ASSERT_TRUE(peer.worker.joinable());
    RunResult r = checked(test_tool("dvol_cp"), {"/s", "/d"}, dir.path);
    peer.finish();
    EXPECT_EQ(peer.requests.size(), 4u);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dvol_cp: /d written \n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
