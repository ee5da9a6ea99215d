// dvol_put --shorten and -q against a real server: long host names get
// short ones, unique among the names of their directory (those already in
// the volume too), each said once; unsafe names stay refused; -q keeps the
// last line alone, which counts what was skipped either way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "folders.h"
#include "on_terminal.h"
#include "pattern.h"
#include "process.h"
#include "served.h"

namespace {

// 1024 blocks of 128 bytes: room for a tree of small files.
struct Roomy : Served {
    Roomy() : Served(128, 1024) {}
};

void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// A host tree whose long names meet one another once shortened, and one
// that already holds the first short name.
void make_tree(const TempDir &dir) {
    const std::string top = dir.file("top");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/subdirectory").c_str(), 0755), 0);
    write_file(top + "/meeting-2024.txt", "2024");
    write_file(top + "/meeting-2025.txt", "2025");
    write_file(top + "/me~1.txt", "plain");
    write_file(top + "/ctl\x01-long-name", "x");
    write_file(top + "/subdirectory/another-long-file", "deep");
}

TEST(Shorten, LongNamesGetUniqueShortOnesEachSaid) {
    Roomy s;
    ASSERT_TRUE(s.up);
    make_tree(s.dir);
    // in the order of the walk, sorted by host name; "me~1.txt" is there
    // as it is, so the first long one takes the next number
    expect_run(s.tool("dvol_put", {"-r", "--shorten", "top", "/"}), 1,
               "dvol_put: top/meeting-2024.txt -> /top/me~2.txt\n"
               "dvol_put: top/meeting-2025.txt -> /top/me~3.txt\n"
               "dvol_put: top/subdirectory -> /top/subdir~1\n"
               "dvol_put: top/subdirectory/another-long-file -> /top/subdir~1/anothe~1\n"
               "dvol_put: 4 files, 2 directories, 17 bytes copied, 1 skipped\n",
               "dvol_put: skipped top/ctl\\x01-long-name: names have no control characters\n");
    ASSERT_EQ(s.tool("dvol_get", {"-r", "/top", "out"}).status, 0);
    EXPECT_EQ(folder_names(s.dir.file("out")),
              (std::vector<std::string>{"me~1.txt", "me~2.txt", "me~3.txt", "subdir~1"}));
    EXPECT_EQ(read_file(s.dir.file("out/me~1.txt")), "plain");
    EXPECT_EQ(read_file(s.dir.file("out/me~2.txt")), "2024");
    EXPECT_EQ(read_file(s.dir.file("out/me~3.txt")), "2025");
    EXPECT_EQ(read_file(s.dir.file("out/subdir~1/anothe~1")), "deep");
}

// Into a directory of the volume, its names count as well as the operands'.
TEST(Shorten, TheNamesAlreadyInTheVolumeAreNeverTaken) {
    Roomy s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("changelog"), "new");
    write_file(s.dir.file("change~2"), "plain");
    ASSERT_EQ(s.tool("dvol_mkdir", {"/d"}).status, 0);
    ASSERT_EQ(s.tool("dvol_mkfile", {"/d/change~1"}).status, 0);
    expect_run(s.tool("dvol_put", {"--shorten", "changelog", "change~2", "/d"}), 0,
               "dvol_put: changelog -> /d/change~3\n"
               "dvol_put: 2 files, 0 directories, 8 bytes copied\n",
               "");
    expect_run(s.tool("dvol_get", {"/d/change~3", "-"}), 0, "new",
               "dvol_get: 1 file, 0 directories, 3 bytes copied\n");
    // a DEST given is the user's own name, never shortened
    expect_run(s.tool("dvol_put", {"--shorten", "changelog", "/d/changelog"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped changelog: /d/changelog: name too long\n");
}

TEST(Shorten, QuietKeepsTheLastLineAlone) {
    Roomy s;
    ASSERT_TRUE(s.up);
    make_tree(s.dir);
    // without --shorten the long names are refused, and counted
    expect_run(s.tool("dvol_put", {"-r", "-q", "top", "/"}), 1,
               "dvol_put: 1 file, 1 directory, 5 bytes copied, 4 skipped\n", "");
    expect_run(s.tool("dvol_put", {"-r", "--shorten", "-q", "top", "/again"}), 1,
               "dvol_put: 4 files, 2 directories, 17 bytes copied, 1 skipped\n", "");
    expect_run(s.tool("dvol_get", {"-q", "/top", "/top/nosuch", "top"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 2 skipped\n", "");
    const RunResult loud = s.tool("dvol_put", {"-r", "top", "/top2"});
    EXPECT_EQ(loud.status, 1);
    EXPECT_EQ(loud.out, "dvol_put: 1 file, 1 directory, 5 bytes copied, 4 skipped\n");
    EXPECT_EQ(loud.err,
              "dvol_put: skipped top/ctl\\x01-long-name: names have no control characters\n"
              "dvol_put: skipped top/meeting-2024.txt: names have at most 8 bytes (--shorten "
              "gives it a short one)\n"
              "dvol_put: skipped top/meeting-2025.txt: names have at most 8 bytes (--shorten "
              "gives it a short one)\n"
              "dvol_put: skipped top/subdirectory: names have at most 8 bytes (--shorten gives "
              "it a short one)\n");
}

// A copy past 4 MiB draws its bar on a terminal; -q draws none.
TEST(Quiet, DrawsNoBarOnATerminal) {
    Served s(4096, 4096);
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("big"), pattern(3, (4u << 20) + 1));
    const RunResult quiet = run_on_terminal({bin("dvol_put"), "-q", "big", "/q"}, s.dir.path,
                                            STDERR_FILENO);
    expect_run(quiet, 0, "dvol_put: 1 file, 0 directories, 4194305 bytes copied\n", "");
    const RunResult shown =
        run_on_terminal({bin("dvol_put"), "big", "/b"}, s.dir.path, STDERR_FILENO);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out, "dvol_put: 1 file, 0 directories, 4194305 bytes copied\n");
    EXPECT_EQ(shown.err.substr(0, 2), "\r[") << shown.err;
}

}  // namespace
