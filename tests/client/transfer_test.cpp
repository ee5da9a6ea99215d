// dvol_put and dvol_get, the installed programs against a real server:
// bytes in and out unchanged, trees, refusals, and their command lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "folders.h"
#include "named.h"
#include "pattern.h"
#include "process.h"
#include "served.h"
#include "tempdir.h"

namespace {

// A real server on a volume with room for files of several MiB (4096
// blocks of 4096 bytes); the tools run in its folder.
struct Roomy : Served {
    // 4096 blocks of 4096 bytes make 16 MiB, so the largest case below, a little over 4 MiB, meets
    // no shortage of room; the one test about a full volume uses a plain Served instead.
    Roomy() : Served(4096, 4096) {}
};

// Regenerable bytes with zeros in them for certain: one in the middle, and
// a run of 4096 in the files that span several pieces.
std::string content(size_t n) {
    // The seed comes from the length, so content(300) gives the same bytes at each call. Tests
    // rely on that: they call it again to compare instead of keeping a copy. Two files of equal
    // length therefore have equal bytes, and tests that must tell files apart give them different
    // lengths.
    std::string s = pattern(uint32_t(n) + 7, n);
    // Below two bytes nothing is set: an empty string has no byte to write, and a single byte
    // would become the whole content. content(5) gets its zero at index 2.
    if (n >= 2) s[n / 2] = '\0';
    // As many bytes go in as come out, so the length stays n. For n = 1048577 the run starts at
    // 349525; n = 1048576 itself gets no run, as the comparison is strict.
    if (n > (1u << 20)) s.replace(n / 3, 4096, 4096, '\0');
    return s;
}

// EXPECT and not ASSERT: a wrong status still lets both texts be compared, and those usually tell
// why the status was wrong.
void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// One row of the round trip. The end of the line is written out by hand, not computed from the
// length, so the singular "1 byte" is checked against fixed text.
struct Sized {
    const char *name;
    size_t bytes;
    const char *line_end;  // what the final lines say of the bytes
};

// The lengths sit on both sides of an edge: 128 and 129 around a block, 1048576 and 1048577 around
// a piece. The last is 4194304 + 4096 + 17 = 4198417, so it ends inside a block as well as inside
// a piece.
const Sized sizes[] = {
    {"Empty", 0, "0 bytes copied\n"},
    {"OneByte", 1, "1 byte copied\n"},
    {"OneBlockOfTheSmallest", 128, "128 bytes copied\n"},
    {"JustPastIt", 129, "129 bytes copied\n"},
    {"OnePiece", 1u << 20, "1048576 bytes copied\n"},
    {"JustPastAPiece", (1u << 20) + 1, "1048577 bytes copied\n"},
    // past the bar's threshold: standard error is no terminal, so no bar
    {"SeveralPieces", (4u << 20) + 4096 + 17, "4198417 bytes copied\n"},
};

class RoundTrip : public testing::TestWithParam<Sized> {};

// One file goes host to volume to host under three different names, so "out" can match only by
// passing through the volume.
TEST_P(RoundTrip, PutThenGetGivesTheSameBytes) {
    Roomy s;
    ASSERT_TRUE(s.up);
    const std::string bytes = content(GetParam().bytes);
    write_file(s.dir.file("in"), bytes);
    // Both tools end with the same words after their name, so one string serves the two checks;
    // for one byte it is ": 1 file, 0 directories, 1 byte copied".
    const std::string counts = std::string(": 1 file, 0 directories, ") + GetParam().line_end;
    expect_run(s.tool("dvol_put", {"in", "/f"}), 0, "dvol_put" + counts, "");
    expect_run(s.tool("dvol_get", {"/f", "out"}), 0, "dvol_get" + counts, "");
    EXPECT_TRUE(read_file(s.dir.file("out")) == bytes);  // no dump of MiB on failure
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, testing::ValuesIn(sizes), NamedCase{});

// dvol_read of the largest length prints the file up to its first zero
// byte however far that lies, past the piece the server holds at once.
TEST(LongRead, DvolReadPrintsUpToTheFirstZeroPastAPiece) {
    Roomy s;
    ASSERT_TRUE(s.up);
    // Three MiB and five bytes, so the text crosses several pieces and ends within one.
    std::string text = pattern(5, (3u << 20) + 5);
    // The pattern may hold zeros of its own, and the first would end what dvol_read prints. With
    // them replaced, the one put in below is the first and its place is known.
    for (char &c : text)
        if (c == '\0') c = 'z';
    std::string zeroed = text;
    // This lies three bytes into the third MiB, so two whole pieces pass before the zero is met.
    zeroed[(2u << 20) + 3] = '\0';
    write_file(s.dir.file("text"), text);
    write_file(s.dir.file("zeroed"), zeroed);
    ASSERT_EQ(s.tool("dvol_put", {"text", "zeroed", "/"}).status, 0);
    // The length asked for, 2^31 - 1, is far more than the file has; the read ends at the end of
    // the file and still succeeds.
    const RunResult whole = s.tool("dvol_read", {"/text", "0", "2147483647"});
    EXPECT_EQ(whole.status, 0);
    EXPECT_TRUE(whole.out == "dvol_read: read: /text \"" + text + "\"\n") << "the bytes differ";
    const RunResult upto = s.tool("dvol_read", {"/zeroed", "1", "2147483647"});
    EXPECT_EQ(upto.status, 0);
    // Reading starts at offset 1 and the zero is at 2097155, so bytes 1 to 2097154 are printed:
    // 2097154 of them, which is (2 << 20) + 2.
    EXPECT_TRUE(upto.out == "dvol_read: read: /zeroed \"" + text.substr(1, (2u << 20) + 2) + "\"\n")
        << "the bytes differ";
}

TEST(Copies, SeveralFilesIntoADirectoryAndOutAgain) {
    Roomy s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("a"), content(300));
    write_file(s.dir.file("b"), content(5));
    ASSERT_EQ(s.tool("dvol_mkdir", {"/d"}).status, 0);
    // The slash after /d changes nothing: the files arrive as /d/a and /d/b, which the dvol_get
    // below reads back.
    expect_run(s.tool("dvol_put", {"a", "b", "/d/"}), 0,
               "dvol_put: 2 files, 0 directories, 305 bytes copied\n", "");
    ASSERT_EQ(mkdir(s.dir.file("outdir").c_str(), 0755), 0);
    expect_run(s.tool("dvol_get", {"/d/a", "/d/b", "outdir"}), 0,
               "dvol_get: 2 files, 0 directories, 305 bytes copied\n", "");
    EXPECT_EQ(read_file(s.dir.file("outdir/a")), content(300));
    EXPECT_EQ(read_file(s.dir.file("outdir/b")), content(5));

    // several sources want a directory to go into
    const char *none = "dvol_put: 0 files, 0 directories, 0 bytes copied, 2 skipped\n";
    // A destination that cannot take several sources is refused once for each source, so the
    // skipped count equals the number of operands.
    expect_run(s.tool("dvol_put", {"a", "b", "/d/a"}), 1, none,
               "dvol_put: skipped a: /d/a is not a directory\n"
               "dvol_put: skipped b: /d/a is not a directory\n");
    expect_run(s.tool("dvol_put", {"a", "b", "/x"}), 1, none,
               "dvol_put: skipped a: no such directory /x\n"
               "dvol_put: skipped b: no such directory /x\n");
    // outdir/a is a host file left by the copy above, so this is the same rule seen from the
    // host's side.
    expect_run(s.tool("dvol_get", {"/d/a", "/d/b", "outdir/a"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 2 skipped\n",
               "dvol_get: skipped /d/a: outdir/a is not a directory\n"
               "dvol_get: skipped /d/b: outdir/a is not a directory\n");
}

TEST(Copies, AVolumeNameThatExistsIsNeverWrittenTo) {
    Roomy s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("a"), content(200));
    write_file(s.dir.file("b"), content(90));
    ASSERT_EQ(s.tool("dvol_put", {"a", "/f"}).status, 0);
    ASSERT_EQ(s.tool("dvol_mkdir", {"/dir"}).status, 0);
    expect_run(s.tool("dvol_put", {"b", "/f"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped b: /f exists\n");
    // into a directory, one refused, the other copied
    ASSERT_EQ(s.tool("dvol_put", {"a", "/dir/b"}).status, 0);
    // The refusal of b does not stop the run or undo a: the 200 bytes counted are those of a, now
    // in /dir/a. The status is 1 as soon as something was skipped.
    expect_run(s.tool("dvol_put", {"a", "b", "/dir"}), 1,
               "dvol_put: 1 file, 0 directories, 200 bytes copied, 1 skipped\n",
               "dvol_put: skipped b: /dir/b exists\n");
    // Four sources, each with its own outcome: /f is copied to ./f, /dir/b meets the host's b,
    // /nosuch is not there, and /dir needs -r.
    expect_run(s.tool("dvol_get", {"/f", "/dir/b", "/nosuch", "/dir", "."}), 1,
               "dvol_get: 1 file, 0 directories, 200 bytes copied, 3 skipped\n",
               "dvol_get: skipped /dir/b: ./b exists (-f overwrites)\n"
               "dvol_get: skipped /nosuch: no such file or directory\n"
               "dvol_get: skipped /dir: a directory (-r copies trees)\n");
    EXPECT_EQ(read_file(s.dir.file("f")), content(200));
    // The host's b has 90 bytes and the volume's /dir/b has 200, so an overwrite would show here
    // at once.
    EXPECT_EQ(read_file(s.dir.file("b")), content(90));
}

TEST(Copies, TreesGoInAndOutNameByName) {
    Roomy s;
    ASSERT_TRUE(s.up);
    const std::string top = s.dir.file("top");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
    write_file(top + "/a", content(300));
    write_file(top + "/empty", "");
    write_file(top + "/sub/b", content(5000));
    write_file(top + "/verylongname", "x");
    write_file(top + "/ctl\x01", "x");
    ASSERT_EQ(symlink("a", (top + "/link").c_str()), 0);
    // A fifo with no writer blocks whoever opens it for reading in the usual way, so a tool that
    // did not look at the type first would hang here.
    ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0644), 0);

    expect_run(s.tool("dvol_put", {"top", "/"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped top: a directory (-r copies trees)\n");
    // The three files are a, empty and sub/b: 300 + 0 + 5000 = 5300 bytes. The two directories are
    // top and sub, so the operand itself counts. Refusals come in the order of the sorted names.
    expect_run(s.tool("dvol_put", {"-r", "top", "/"}), 1,
               "dvol_put: 3 files, 2 directories, 5300 bytes copied, 4 skipped\n",
               "dvol_put: skipped top/ctl\\x01: names have no control characters\n"
               "dvol_put: skipped top/fifo: not a regular file or directory\n"
               "dvol_put: skipped top/link: a symbolic link, not followed\n"
               "dvol_put: skipped top/verylongname: names have at most 8 bytes (--shorten gives "
               "it a short one)\n");
    // An existing /top is refused as a whole: one line and one skip, with nothing said of the
    // names below it.
    expect_run(s.tool("dvol_put", {"-r", "top", "/"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped top: /top exists\n");

    // a file beside the directory of the same name: the host takes one
    ASSERT_EQ(s.tool("dvol_mkfile", {"/top/sub"}).status, 0);
    // The directory wins over the file of its name, whatever the file holds, and the file is
    // counted as skipped. The copy has three files and two directories, as the put had.
    expect_run(s.tool("dvol_get", {"-r", "/top", "out"}), 1,
               "dvol_get: 3 files, 2 directories, 5300 bytes copied, 1 skipped\n",
               "dvol_get: skipped /top/sub (the file): a directory of the same name is copied\n");
    EXPECT_EQ(read_file(s.dir.file("out/a")), content(300));
    EXPECT_EQ(read_file(s.dir.file("out/empty")), "");
    EXPECT_EQ(read_file(s.dir.file("out/sub/b")), content(5000));
    EXPECT_FALSE(file_exists(s.dir.file("out/link")));

    // into the host tree it came from: the folder is there, and is copied
    // into with -f only
    expect_run(s.tool("dvol_get", {"-r", "/top", "."}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_get: skipped /top: ./top exists (-f copies into it)\n");
    // The host's copy is made to differ first; otherwise the comparison at the end would pass even
    // if -f wrote nothing.
    write_file(top + "/a", "changed");
    // Folders that are there already are still counted as directories, so the line is the same as
    // for the copy into a new folder.
    expect_run(s.tool("dvol_get", {"-r", "-f", "/top", "."}), 1,
               "dvol_get: 3 files, 2 directories, 5300 bytes copied, 1 skipped\n",
               "dvol_get: skipped /top/sub (the file): a directory of the same name is copied\n");
    EXPECT_EQ(read_file(top + "/a"), content(300));
}

// The root has no name to make a folder of: into an existing folder its
// contents are copied, as "cp -r src/. dst" copies src.
TEST(Copies, TheRootIntoAnExistingFolderCopiesItsContents) {
    Roomy s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("a"), content(300));
    write_file(s.dir.file("b"), content(5));
    ASSERT_EQ(s.tool("dvol_put", {"a", "/"}).status, 0);
    ASSERT_EQ(s.tool("dvol_mkdir", {"/d"}).status, 0);
    ASSERT_EQ(s.tool("dvol_put", {"b", "/d"}).status, 0);
    const std::string out = s.dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    expect_run(s.tool("dvol_get", {"/", "out"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_get: skipped /: a directory (-r copies trees)\n");
    EXPECT_TRUE(folder_names(out).empty());
    // The root itself is not counted: the one directory is /d, and the two files are /a and /d/b,
    // 300 + 5 bytes.
    expect_run(s.tool("dvol_get", {"-r", "/", "out"}), 0,
               "dvol_get: 2 files, 1 directory, 305 bytes copied\n", "");
    EXPECT_EQ(folder_names(out), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(folder_names(out + "/d"), std::vector<std::string>{"b"});
    EXPECT_EQ(read_file(out + "/a"), content(300));
    EXPECT_EQ(read_file(out + "/d/b"), content(5));
    // what is there already is written over with -f only, as for any copy
    expect_run(s.tool("dvol_get", {"-r", "//", "out/"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 2 skipped\n",
               "dvol_get: skipped /a: out/a exists (-f overwrites)\n"
               "dvol_get: skipped /d: out/d exists (-f copies into it)\n");
    write_file(out + "/a", "changed");
    // /d is copied twice, once as part of the root and once by its own name, both times into
    // out/d. So 2 files, 1 directory and 305 bytes are joined by 1 file, 1 directory and 5 bytes.
    expect_run(s.tool("dvol_get", {"-r", "-f", "/", "/d", "out"}), 0,
               "dvol_get: 3 files, 2 directories, 310 bytes copied\n", "");
    EXPECT_EQ(read_file(out + "/a"), content(300));
    EXPECT_EQ(read_file(out + "/d/b"), content(5));
}

TEST(Copies, AHostFileIsOverwrittenOnlyWithForceAndNeverThroughALink) {
    Roomy s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("in"), content(129));
    ASSERT_EQ(s.tool("dvol_put", {"in", "/f"}).status, 0);
    const char *none = "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n";
    // The old file is longer than the 129 bytes that replace it, so a tail of old bytes left
    // behind would make the comparison after -f fail.
    write_file(s.dir.file("out"), content(1000));
    expect_run(s.tool("dvol_get", {"/f", "out"}), 1, none,
               "dvol_get: skipped /f: out exists (-f overwrites)\n");
    EXPECT_EQ(read_file(s.dir.file("out")), content(1000));
    expect_run(s.tool("dvol_get", {"-f", "/f", "out"}), 0,
               "dvol_get: 1 file, 0 directories, 129 bytes copied\n", "");
    EXPECT_EQ(read_file(s.dir.file("out")), content(129));

    write_file(s.dir.file("victim"), "keep");
    // The link leads to a real file that could be written, so the refusal comes from the link
    // itself and not from a missing target.
    ASSERT_EQ(symlink("victim", s.dir.file("lnk").c_str()), 0);
    expect_run(s.tool("dvol_get", {"-f", "/f", "lnk"}), 1, none,
               "dvol_get: skipped /f: lnk is a symbolic link, not followed\n");
    EXPECT_EQ(read_file(s.dir.file("victim")), "keep");

    // a new file has 0666 less the umask, which the tool inherits
    const mode_t before = umask(027);
    const RunResult r = s.tool("dvol_get", {"/f", "new"});
    umask(before);
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(s.dir.file("new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A file that cannot fit is refused before it is made: a shortened one
// would later come out as if whole.
TEST(Copies, AFileLargerThanTheRoomLeftIsNotBegun) {
    // That leaves 63 blocks for data, 63 * 128 = 8064 bytes; the two files below lie one byte past
    // this and exactly on it.
    Served s;  // 64 blocks of 128 bytes, the root's one of them
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("big"), content(8065));
    write_file(s.dir.file("fits"), content(8064));
    expect_run(s.tool("dvol_put", {"big", "/big"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped big: no space left: needs 8065 bytes, 8064 free\n");
    // The name is not in the volume after the refusal, so not even an empty file was made.
    expect_run(s.tool("dvol_get", {"/big", "back"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_get: skipped /big: no such file or directory\n");
    EXPECT_FALSE(file_exists(s.dir.file("back")));
    // Filling the volume to its last byte works, which also shows that the refused copy kept no
    // block.
    expect_run(s.tool("dvol_put", {"fits", "/fits"}), 0,
               "dvol_put: 1 file, 0 directories, 8064 bytes copied\n", "");
    expect_run(s.tool("dvol_get", {"/fits", "back"}), 0,
               "dvol_get: 1 file, 0 directories, 8064 bytes copied\n", "");
    EXPECT_EQ(read_file(s.dir.file("back")), content(8064));
}

// A command line that must be refused, with the whole of standard error expected for it: a reason,
// where there is one, and then the usage.
struct CommandLine {
    const char *name;
    std::string tool;
    std::vector<std::string> args;
    std::string err;
};

// The two usage texts must stand above the table: objects at namespace scope in one source are
// initialized in the order they are written, and the rows copy these strings.
const std::string put_usage = "usage: dvol_put [-r] [-a] [-q] [--shorten] HOSTFILE... DEST\n";
const std::string get_usage = "usage: dvol_get [-r] [-f] [-q] SOURCE... HOSTDEST\n";

// Rows whose operands are too few get the usage alone; the others name the fault first. An option
// is no operand, so "-r a" still lacks its DEST.
const CommandLine wrong_lines[] = {
    {"PutNothing", "dvol_put", {}, put_usage},
    {"PutNoDest", "dvol_put", {"a"}, put_usage},
    {"PutOnlyAnOption", "dvol_put", {"-r", "a"}, put_usage},
    {"PutUnknownOption", "dvol_put", {"-f", "a", "/b"},
     "dvol_put: unknown option -f\n" + put_usage},
    {"PutRelativeDest", "dvol_put", {"a", "b"},
     "dvol_put: volume paths begin with /: b\n" + put_usage},
    {"PutStandardInputAmongOthers", "dvol_put", {"a", "-", "/d"},
     "dvol_put: - (standard input) goes alone, to a file DEST\n" + put_usage},
    {"PutAppendWithoutStandardInput", "dvol_put", {"-a", "a", "/f"},
     "dvol_put: -a appends standard input (-) only\n" + put_usage},
    {"PutUnknownLongOption", "dvol_put", {"--shorter", "a", "/b"},
     "dvol_put: unknown option --shorter\n" + put_usage},
    {"GetNothing", "dvol_get", {}, get_usage},
    {"GetNoDest", "dvol_get", {"/a"}, get_usage},
    {"GetUnknownOption", "dvol_get", {"-x", "/a", "b"},
     "dvol_get: unknown option -x\n" + get_usage},
    {"GetRelativeSource", "dvol_get", {"/a", "a", "out"},
     "dvol_get: volume paths begin with /: a\n" + get_usage},
    {"GetTreeToStandardOutput", "dvol_get", {"-r", "/d", "-"},
     "dvol_get: -r copies trees, and standard output takes only files\n" + get_usage},
};

class WrongCommandLine : public testing::TestWithParam<CommandLine> {};

// Refused before any connection: no server is needed to see it.
TEST_P(WrongCommandLine, ExitsTwoWithTheUsage) {
    TempDir dir;
    std::vector<std::string> argv{bin(GetParam().tool)};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    // Status 2 is for a command line that cannot be run at all, apart from the 1 of a copy that
    // skipped something. Standard output stays empty, without even a final line.
    expect_run(run(argv, dir.path), 2, "", GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Tools, WrongCommandLine, testing::ValuesIn(wrong_lines), NamedCase{});

// The test builds, whose connection attempts follow one another at once:
// the same text as every other tool when nothing listens.
TEST(Copies, NoServerIsReportedAsByTheOtherTools) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    // dvol_put gets a host file that exists, so a missing source cannot be what makes it fail.
    write_file(dir.file("a"), "x");
    for (const auto &[tool, args] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"dvol_put", {"a", "/a"}}, {"dvol_get", {"/a", "b"}}}) {
        // These programs come from TEST_TOOLS_DIR and not from bin(), which the other tests here
        // use.
        std::vector<std::string> argv{std::string(TEST_TOOLS_DIR) + "/" + tool};
        argv.insert(argv.end(), args.begin(), args.end());
        expect_run(run(argv, dir.path), 1, "", no_server_text(tool, dir.path));
    }
    // dvol_get gave up before it made its destination, so a failed connection leaves no empty file
    // behind.
    EXPECT_FALSE(file_exists(dir.file("b")));
}

}  // namespace
