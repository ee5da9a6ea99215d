// The installed tools against the real server, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named.h"
#include "on_terminal.h"
#include "served.h"

using namespace std::string_literals;

namespace {

// Content without zero bytes that differs from one length to the next.
std::string text_of(size_t n) {
    std::string s(n, ' ');
    // The length shifts the first letter: 128 % 26 = 24 starts with 'y', 129 starts with 'z'. One
    // 128-byte piece further on the letters have moved by 128 * 7 % 26 = 12, so a piece that is
    // repeated, dropped or swapped shows in a comparison.
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + n) % 26);
    return s;
}

// The steps share one volume and build on one another: the folder comes before the file in it, and
// the text is appended before it is read and copied.
TEST(ToolsServed, OneRequestsRoadAndEveryToolsSuccessLine) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkdir", {"/docs"}), "dvol_mkdir: /docs created!\n");
    // The second argument changes neither the file nor the message.
    expect_success(s.tool("dvol_mkfile", {"/docs/notes", "ignored"}),
                   "dvol_mkfile: file /docs/notes created \n");
    expect_success(s.tool("dvol_append", {"/docs/notes", "hello"}),
                   "dvol_append: appended \"hello\"\n");
    expect_success(s.tool("dvol_read", {"/docs/notes", "0", "5"}),
                   "dvol_read: read: /docs/notes \"hello\"\n");
    expect_success(s.tool("dvol_ls", {"/docs"}), "dvol_ls: listing /docs\n .\t..\tnotes\n");
    expect_success(s.tool("dvol_cp", {"/docs/notes", "/copy"}), "dvol_cp: /copy written \n");
    // The listing gives docs before copy, the order in which they were made, not the order of the
    // alphabet.
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdocs\tcopy\n");
    // Asking for 100 bytes of a 5-byte file is no error: the 5 that exist come back.
    expect_success(s.tool("dvol_read", {"/copy", "0", "100"}),
                   "dvol_read: read: /copy \"hello\"\n");
    expect_success(s.tool("dvol_sync", {}), "dvol_sync: synced\n");
    // Checked last, so that it covers the requests of the whole test.
    EXPECT_EQ(s.server_err(), "");
}

// A tool that finds its server at once has nothing to say of waiting, on a
// terminal too.
TEST(ToolsServed, OnATerminalAServerThatAnswersMeansNoWaitingLine) {
    Served s;
    ASSERT_TRUE(s.up);
    // The terminal is asked for standard error, where a waiting line would show; expect_success
    // then wants that output empty.
    const RunResult r = run_on_terminal({bin("dvol_ls"), "/"}, s.dir.path, STDERR_FILENO);
    expect_success(r, "dvol_ls: listing /\n .\t..\n");
    EXPECT_EQ(s.server_err(), "");
}

const std::string kExists = "Error File/Directory Already Exists \n";
const std::string kMissing = "Error No Such File or Directory \n";
const std::string kTooLong = "Error Name Too Long (exceeding MAX_LEN_NAME)\n";

struct RefusedRequest {
    const char *name;
    std::string tool;
    std::vector<std::string> args;
    std::string said;    // the tool's one line on its standard error
    std::string reason;  // what the server adds to its standard error
};

// One row for each kind of refusal of each tool, on a volume holding the
// directories /docs and /dir, the file /f (one byte) and the file /docs (a
// directory and a file may share a name).
const RefusedRequest refused_requests[] = {
    {"mkdir_existing", "dvol_mkdir", {"/docs"}, "dvol_mkdir: /docs: a directory of that name exists\n",
     kExists},
    {"mkdir_root", "dvol_mkdir", {"/"}, "dvol_mkdir: /: a directory of that name exists\n", kExists},
    {"mkdir_dot", "dvol_mkdir", {"/docs/."}, "dvol_mkdir: /docs/.: a directory of that name exists\n",
     kExists},
    {"mkdir_no_parent", "dvol_mkdir", {"/nosuch/d"}, "dvol_mkdir: /nosuch/d: no such parent directory\n",
     kMissing},
    {"mkdir_parent_a_file", "dvol_mkdir", {"/f/d"},
     "dvol_mkdir: /f/d: the parent is a file, not a directory\n", kMissing},
    {"mkdir_name_too_long", "dvol_mkdir", {"/toolongname"},
     "dvol_mkdir: /toolongname: a name over 8 bytes\n", kTooLong},
    // every name is checked, not only the new one, and before the lookups
    {"mkdir_parent_name_too_long", "dvol_mkdir", {"/nosuchdir9/d"},
     "dvol_mkdir: /nosuchdir9/d: a name over 8 bytes\n", kTooLong},
    {"mkfile_existing", "dvol_mkfile", {"/f"}, "dvol_mkfile: /f: a file of that name exists\n",
     kExists},
    {"mkfile_root", "dvol_mkfile", {"/"}, "dvol_mkfile: /: /, . and .. name directories only\n",
     kExists},
    {"mkfile_dot_dot", "dvol_mkfile", {"/docs/.."},
     "dvol_mkfile: /docs/..: /, . and .. name directories only\n", kExists},
    {"mkfile_no_parent", "dvol_mkfile", {"/a/b/c"}, "dvol_mkfile: /a/b/c: no such parent directory\n",
     kMissing},
    {"mkfile_name_too_long", "dvol_mkfile", {"/docs/123456789"},
     "dvol_mkfile: /docs/123456789: a name over 8 bytes\n", kTooLong},
    {"ls_missing", "dvol_ls", {"/nosuch"}, "dvol_ls: /nosuch: no such directory\n", kMissing},
    {"ls_file", "dvol_ls", {"/f"}, "dvol_ls: /f: a file, not a directory\n", kMissing},
    {"ls_name_too_long", "dvol_ls", {"/toolongname"}, "dvol_ls: /toolongname: a name over 8 bytes\n",
     kTooLong},
    {"append_missing", "dvol_append", {"/nosuch", "x"}, "dvol_append: /nosuch: no such file\n",
     kMissing},
    {"append_directory", "dvol_append", {"/dir", "x"}, "dvol_append: /dir: a directory, not a file\n",
     kMissing},
    {"append_name_too_long", "dvol_append", {"/toolongname", "x"},
     "dvol_append: /toolongname: a name over 8 bytes\n", kTooLong},
    {"read_missing", "dvol_read", {"/nosuch", "0", "1"}, "dvol_read: /nosuch: no such file\n",
     kMissing},
    {"read_directory", "dvol_read", {"/dir", "0", "1"}, "dvol_read: /dir: a directory, not a file\n",
     kMissing},
    {"read_name_too_long", "dvol_read", {"/docs/toolongname", "0", "1"},
     "dvol_read: /docs/toolongname: a name over 8 bytes\n", kTooLong},
    // the last name is looked at once its parent is found: a walk that
    // fails first is the reason
    {"read_name_too_long_under_a_file", "dvol_read", {"/f/toolongname", "0", "1"},
     "dvol_read: /f/toolongname: no such file\n", kMissing},
    {"mkdir_name_too_long_under_nothing", "dvol_mkdir", {"/nosuch/toolongname"},
     "dvol_mkdir: /nosuch/toolongname: no such parent directory\n", kMissing},
    {"ls_name_too_long_under_nothing", "dvol_ls", {"/nosuch/toolongname"},
     "dvol_ls: /nosuch/toolongname: no such directory\n", kMissing},
    // the source as its own destination: refused before anything is read
    {"cp_onto_itself", "dvol_cp", {"/f", "/f"}, "dvol_cp: /f: a file of that name exists\n", kExists},
    {"cp_no_parent", "dvol_cp", {"/f", "/nosuch/g"}, "dvol_cp: /nosuch/g: no such parent directory\n",
     kMissing},
    // an "S" that finds nothing is not printed by the server
    {"cp_missing_source", "dvol_cp", {"/nosuch", "/g"}, "dvol_cp: /nosuch: no such file\n", ""},
    {"cp_directory_source", "dvol_cp", {"/dir", "/g"}, "dvol_cp: /dir: a directory, not a file\n",
     ""},
    // a new name with a control byte, which would lie where shown, is
    // refused with no line of the server's, and shown escaped (a relative
    // path never reaches the server: offline_test)
    {"mkdir_tab", "dvol_mkdir", {"/a\tb"}, "dvol_mkdir: /a\\x09b: a control byte in the name\n", ""},
    {"mkfile_tab", "dvol_mkfile", {"/a\tb"}, "dvol_mkfile: /a\\x09b: a control byte in the name\n",
     ""},
    {"mkdir_newline", "dvol_mkdir", {"/a\nb"}, "dvol_mkdir: /a\\x0ab: a control byte in the name\n",
     ""},
    {"mkfile_newline", "dvol_mkfile", {"/a\nb"},
     "dvol_mkfile: /a\\x0ab: a control byte in the name\n", ""},
    {"mkdir_escape", "dvol_mkdir", {"/\x1b[2J"},
     "dvol_mkdir: /\\x1b[2J: a control byte in the name\n", ""},
    {"mkfile_escape", "dvol_mkfile", {"/\x1b[m"}, "dvol_mkfile: /\\x1b[m: a control byte in the name\n",
     ""},
    {"mkdir_delete", "dvol_mkdir", {"/ab\x7f"}, "dvol_mkdir: /ab\\x7f: a control byte in the name\n",
     ""},
    {"mkfile_delete", "dvol_mkfile", {"/\x7f"}, "dvol_mkfile: /\\x7f: a control byte in the name\n",
     ""},
    {"mkdir_unit_separator", "dvol_mkdir", {"/\x1f"},
     "dvol_mkdir: /\\x1f: a control byte in the name\n", ""},
    {"mkfile_unit_separator", "dvol_mkfile", {"/x\x1fy"},
     "dvol_mkfile: /x\\x1fy: a control byte in the name\n", ""},
    // a control byte in a name on the way is no name that exists
    {"mkdir_control_byte_in_parent", "dvol_mkdir", {"/a\tb/c"},
     "dvol_mkdir: /a\\x09b/c: no such parent directory\n", kMissing},
};

class ToolsRefused : public testing::TestWithParam<RefusedRequest> {};

TEST_P(ToolsRefused, ARefusedRequestSaysItsPathAndReasonAndTheServerSaysWhy) {
    const RefusedRequest &c = GetParam();
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkdir", {"/docs"}), "dvol_mkdir: /docs created!\n");
    expect_success(s.tool("dvol_mkfile", {"/f"}), "dvol_mkfile: file /f created \n");
    expect_success(s.tool("dvol_append", {"/f", "x"}), "dvol_append: appended \"x\"\n");
    expect_success(s.tool("dvol_mkfile", {"/docs"}), "dvol_mkfile: file /docs created \n");
    expect_success(s.tool("dvol_mkdir", {"/dir"}), "dvol_mkdir: /dir created!\n");
    std::string before = s.server_err();
    expect_refusal(s.tool(c.tool, c.args), c.said);
    // the questions asked after the refusal add nothing there
    EXPECT_EQ(s.server_err(), before + c.reason);
    // nothing refused has changed the volume
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdocs\tf\tdocs\tdir\n");
    expect_success(s.tool("dvol_read", {"/f", "0", "10"}), "dvol_read: read: /f \"x\"\n");
}

INSTANTIATE_TEST_SUITE_P(Requests, ToolsRefused, testing::ValuesIn(refused_requests),
                         NamedCase{});

// A volume of 4 blocks: the root and three directories take them all, and
// the root's one block is full with six entries.
TEST(ToolsServed, AFullVolumeIsSaidByEveryToolThatNeedsRoom) {
    Served s(128, 4);
    ASSERT_TRUE(s.up);
    for (const char *d : {"/a", "/b", "/c"})
        expect_success(s.tool("dvol_mkdir", {d}), "dvol_mkdir: "s + d + " created!\n");
    expect_success(s.tool("dvol_mkfile", {"/f"}), "dvol_mkfile: file /f created \n");
    const std::string full = "Error No More Space on Device \n";
    expect_refusal(s.tool("dvol_mkdir", {"/d"}), "dvol_mkdir: /d: the volume is full\n");
    EXPECT_EQ(s.server_err(), full);
    expect_refusal(s.tool("dvol_append", {"/f", "x"}), "dvol_append: /f: the volume is full\n");
    EXPECT_EQ(s.server_err(), full + full);
    // a seventh entry of the root needs a block for the root
    expect_refusal(s.tool("dvol_cp", {"/f", "/g"}), "dvol_cp: /g: the volume is full\n");
    // an entry of /a fits in its block, but a directory needs one of its own
    expect_success(s.tool("dvol_mkfile", {"/a/g"}), "dvol_mkfile: file /a/g created \n");
    expect_refusal(s.tool("dvol_mkdir", {"/a/d"}), "dvol_mkdir: /a/d: the volume is full\n");
    EXPECT_EQ(s.server_err(), full + full + full + full);
}

TEST(ToolsServed, AppendOfEmptyTextLeavesTheFileEmpty) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkfile", {"/e"}), "dvol_mkfile: file /e created \n");
    expect_success(s.tool("dvol_append", {"/e", ""}), "dvol_append: appended \"\"\n");
    // nothing to read: a "0" reply without a body, and the file's length
    // asked to say why
    expect_refusal(s.tool("dvol_read", {"/e", "0", "1"}),
                   "dvol_read: /e: nothing from byte 0 on, the file has 0 bytes\n");
    EXPECT_EQ(s.server_err(), "");
}

// Puts 11 bytes in /hw, with "world" at offset 6 and the final "d" at offset 10; the tables below
// count on these positions. Its checks do not stop the calling test when one fails.
void make_hello_world(const Served &s) {
    expect_success(s.tool("dvol_mkfile", {"/hw"}), "dvol_mkfile: file /hw created \n");
    expect_success(s.tool("dvol_append", {"/hw", "hello world"}),
                   "dvol_append: appended \"hello world\"\n");
}

// The numbers are kept as text because they go on the command line as they stand, so a row can
// hold trailing letters, a sign or a value wider than 32 bits.
struct ReadBack {
    const char *name;
    std::string offset, len;
    std::string got;  // what comes back between the quotation marks
};

// Offset 10 is the last byte, so "10xyz" with length 1 gives "d". The wide numbers tell narrowing
// from clamping: a clamped offset would lie past the end and print nothing, and a clamped length
// of 4294967297 would give "world" where narrowing gives "w".
const ReadBack read_backs[] = {
    {"world", "6", "5", "world"},
    {"hello", "0", "5", "hello"},
    {"hello_world", "0", "11", "hello world"},
    // shortened at the end of the file
    {"shortened", "6", "100", "world"},
    // digits up to the first other character
    {"offset_then_letters", "10xyz", "1", "d"},
    {"len_then_letters", "6", "5abc", "world"},
    // leading blank and sign, as strtol takes them
    {"blank_and_sign", " 6", "+5", "world"},
    {"offset_2_32", "4294967296", "5", "hello"},         // 2^32 narrows to 0
    {"offset_2_32_and_6", "4294967302", "5", "world"},   // 2^32 + 6 narrows to 6
    {"len_2_32_and_1", "6", "4294967297", "w"},          // 2^32 + 1 narrows to 1
};

class ToolsReadNumbers : public testing::TestWithParam<ReadBack> {};

// Each row gets its own server and volume, so no row sees what another one left behind.
TEST_P(ToolsReadNumbers, ReadNumbersAreNarrowedToThirtyTwoBits) {
    const ReadBack &c = GetParam();
    Served s;
    ASSERT_TRUE(s.up);
    make_hello_world(s);
    expect_success(s.tool("dvol_read", {"/hw", c.offset, c.len}),
                   "dvol_read: read: /hw \"" + c.got + "\"\n");
    EXPECT_EQ(s.server_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Numbers, ToolsReadNumbers, testing::ValuesIn(read_backs), NamedCase{});

// At and past the end: a "0" reply without a body, nothing on standard
// output, and the file's length said; a zero byte where the range begins
// ends the text at once.
struct EndOffset {
    const char *name;
    const char *offset;
    std::string said;
};

const EndOffset end_offsets[] = {
    {"at_the_end", "11", "dvol_read: /hw: nothing from byte 11 on, the file has 11 bytes\n"},
    {"past_the_end", "12", "dvol_read: /hw: nothing from byte 12 on, the file has 11 bytes\n"},
    {"largest_offset", "2147483647",
     "dvol_read: /hw: nothing from byte 2147483647 on, the file has 11 bytes\n"},
};

class ToolsReadAtTheEnd : public testing::TestWithParam<EndOffset> {};

TEST_P(ToolsReadAtTheEnd, AnEmptyReplyPrintsNothingAndSaysWhy) {
    Served s;
    ASSERT_TRUE(s.up);
    make_hello_world(s);
    expect_refusal(s.tool("dvol_read", {"/hw", GetParam().offset, "1"}), GetParam().said);
    EXPECT_EQ(s.server_err(), "");
}

TEST(ToolsServed, AReadThatBeginsAtAZeroByteSaysSo) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("in"), "ab\0cd"s);
    ASSERT_EQ(s.tool("dvol_put", {"in", "/z"}).status, 0);
    expect_refusal(s.tool("dvol_read", {"/z", "2", "3"}),
                   "dvol_read: /z: the byte at 2 is a zero byte, which ends the text\n");
    expect_success(s.tool("dvol_read", {"/z", "3", "3"}), "dvol_read: read: /z \"cd\"\n");
    EXPECT_EQ(s.server_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Numbers, ToolsReadAtTheEnd, testing::ValuesIn(end_offsets), NamedCase{});

// Lengths around the 128-byte pieces a copy reads and appends.
class ToolsCopy : public testing::TestWithParam<size_t> {};

TEST_P(ToolsCopy, CopyIsByteForByteAcrossPieces) {
    const size_t size = GetParam();
    Served s;
    ASSERT_TRUE(s.up);
    const std::string src = "/s" + std::to_string(size);
    const std::string dst = "/d" + std::to_string(size);
    const std::string content = text_of(size);
    expect_success(s.tool("dvol_mkfile", {src}), "dvol_mkfile: file " + src + " created \n");
    if (size > 0)
        expect_success(s.tool("dvol_append", {src, content}),
                       "dvol_append: appended \"" + content + "\"\n");
    expect_success(s.tool("dvol_cp", {src, dst}), "dvol_cp: " + dst + " written \n");
    RunResult back = s.tool("dvol_read", {dst, "0", "1000"});
    if (size == 0)
        expect_refusal(back, "dvol_read: " + dst + ": nothing from byte 0 on, the file has 0 bytes\n");
    else
        expect_success(back, "dvol_read: read: " + dst + " \"" + content + "\"\n");
    EXPECT_EQ(s.server_err(), "");
}

// 127, 128 and 129 lie around one piece. 256 is two full pieces, so no short piece marks the end
// there, and 300 is two full pieces and 44 bytes.
INSTANTIATE_TEST_SUITE_P(Lengths, ToolsCopy,
                         testing::Values(size_t(0), size_t(1), size_t(127), size_t(128),
                                         size_t(129), size_t(256), size_t(300)),
                         [](const testing::TestParamInfo<size_t> &i) {
                             // The parameter is a bare number without a name of its own, so the
                             // case name is built here: 128 gives bytes_128.
                             return "bytes_" + std::to_string(i.param);
                         });

TEST(ToolsServed, CopyToAnExistingDestinationChangesNothing) {
    Served s;
    ASSERT_TRUE(s.up);
    expect_success(s.tool("dvol_mkfile", {"/a"}), "dvol_mkfile: file /a created \n");
    expect_success(s.tool("dvol_append", {"/a", "source"}), "dvol_append: appended \"source\"\n");
    expect_success(s.tool("dvol_mkfile", {"/b"}), "dvol_mkfile: file /b created \n");
    expect_success(s.tool("dvol_append", {"/b", "kept"}), "dvol_append: appended \"kept\"\n");
    expect_refusal(s.tool("dvol_cp", {"/a", "/b"}), "dvol_cp: /b: a file of that name exists\n");
    EXPECT_EQ(s.server_err(), "Error File/Directory Already Exists \n");
    expect_success(s.tool("dvol_read", {"/b", "0", "100"}), "dvol_read: read: /b \"kept\"\n");
}

// The source is looked up before the destination is made: a missing one
// leaves nothing, so the same copy succeeds once the source is there.
TEST(ToolsServed, CopyFromAMissingSourceLeavesNothingBehind) {
    Served s;
    ASSERT_TRUE(s.up);
    RunResult r = s.tool("dvol_cp", {"/nosuch", "/dst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dvol_cp: /nosuch: no such file\n");
    expect_success(s.tool("dvol_mkdir", {"/dir"}), "dvol_mkdir: /dir created!\n");
    r = s.tool("dvol_cp", {"/dir", "/dst"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dvol_cp: /dir: a directory, not a file\n");
    expect_success(s.tool("dvol_ls", {"/"}), "dvol_ls: listing /\n .\t..\tdir\n");
    expect_success(s.tool("dvol_mkfile", {"/nosuch"}), "dvol_mkfile: file /nosuch created \n");
    expect_success(s.tool("dvol_append", {"/nosuch", "here"}), "dvol_append: appended \"here\"\n");
    expect_success(s.tool("dvol_cp", {"/nosuch", "/dst"}), "dvol_cp: /dst written \n");
    expect_success(s.tool("dvol_read", {"/dst", "0", "9"}), "dvol_read: read: /dst \"here\"\n");
    EXPECT_EQ(s.server_err(), "");
}

// Zeros are bytes like any other: an 18-byte file with a zero at byte 3
// is copied whole, and comes out of the volume unchanged.
TEST(ToolsServed, CopyKeepsZeroBytes) {
    Served s;
    ASSERT_TRUE(s.up);
    const std::string bytes = "abc\0defghijklmnopq"s;
    write_file(s.dir.file("in"), bytes);
    ASSERT_EQ(s.tool("dvol_put", {"in", "/src"}).status, 0);
    expect_success(s.tool("dvol_cp", {"/src", "/dst"}), "dvol_cp: /dst written \n");
    ASSERT_EQ(s.tool("dvol_get", {"/dst", "out"}).status, 0);
    EXPECT_EQ(read_file(s.dir.file("out")), bytes);
}

}  // namespace
