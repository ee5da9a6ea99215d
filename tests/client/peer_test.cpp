// The tools against a raw peer that keeps every request as it came on the
// socket and answers from a script: the exact bytes of each request, the
// order of a copy's requests, and the replies no real server gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "copy_wire.h"
#include "fake_peer.h"
#include "named.h"
#include "process.h"
#include "tempdir.h"

using namespace std::string_literals;

namespace {

const std::string ok = frame('0', "");
const std::string refused = frame('E', "");

struct Conversation {
    std::string name;
    std::vector<std::string> argv;       // tool and arguments
    std::vector<std::string> replies;    // the peer's script
    std::vector<std::string> requests;   // what the peer must have received
    int status;
    std::string out;
    std::string err = "";
};

const std::string piece(128, 'p');

const Conversation conversations[] = {
    {"MkdirSendsPathAndZero", {"dvol_mkdir", "/a"}, {ok}, {frame('D', "/a\0"s)}, 0,
     "dvol_mkdir: /a created!\n"},
    // after a refusal the tool asks what the volume shows; a server that
    // goes before it answers leaves it nothing more to say than the refusal
    {"MkfileRefused", {"dvol_mkfile", "/a"}, {refused}, {frame('F', "/a\0"s), path_request('S', "/")},
     1, "", "dvol_mkfile: /a: refused by the server\n"},
    // the answers are what the volume shows after the refusal: a state
    // changed in between (the parent made meanwhile, the name still free,
    // room left) leaves the questions with nothing to tell
    {"MkdirRefusedThenEverythingFits", {"dvol_mkdir", "/p/a"},
     {refused, stat_dir(), refusal(-5), info(128, 64, 9)},
     {frame('D', "/p/a\0"s), path_request('S', "/p"), path_request('S', "/p/a"), frame('I', "")},
     1, "", "dvol_mkdir: /p/a: refused by the server\n"},
    // an absence found after the refusal was there at it: nothing is removed
    {"LsRefusedOfAMissingDirectory", {"dvol_ls", "/d"}, {refused, refusal(-5)},
     {frame('L', "/d\0"s), path_request('S', "/d")}, 1, "", "dvol_ls: /d: no such directory\n"},
    // a file that grew meanwhile: the room is reckoned from its length now
    {"AppendRefusedOnAFullVolume", {"dvol_append", "/f", "hello"},
     {refused, stat_file(126), info(128, 64, 0)},
     {frame('W', "/f\0hello\0"s), path_request('S', "/f"), frame('I', "")}, 1, "",
     "dvol_append: /f: the volume is full\n"},
    {"AppendRefusedWithRoomInTheLastBlock", {"dvol_append", "/f", "hello"},
     {refused, stat_file(100), info(128, 64, 0)},
     {frame('W', "/f\0hello\0"s), path_request('S', "/f"), frame('I', "")}, 1, "",
     "dvol_append: /f: refused by the server\n"},
    // a question that the image refuses says what refused it
    {"ReadRefusedOnAnUnreadableImage", {"dvol_read", "/f", "0", "1"}, {refused, refusal(-4)},
     {frame('R', read_body(0, "/f", 1)), path_request('S', "/f")}, 1, "",
     "dvol_read: /f: the volume could not be read\n"},
    {"ReadRefusedOnADamagedImage", {"dvol_read", "/f", "0", "1"}, {refused, refusal(-3)},
     {frame('R', read_body(0, "/f", 1)), path_request('S', "/f")}, 1, "",
     "dvol_read: /f: the volume is damaged\n"},
    // a name over 8 bytes is told from the path: nothing is asked
    {"MkdirOfALongNameAsksNothing", {"dvol_mkdir", "/abcdefghi/x"}, {refused},
     {frame('D', "/abcdefghi/x\0"s)}, 1, "", "dvol_mkdir: /abcdefghi/x: a name over 8 bytes\n"},
    {"LsWithoutBody", {"dvol_ls", "/d"}, {ok}, {frame('L', "/d\0"s)}, 0,
     "dvol_ls: listing /d\n"},
    {"LsPrintsBodyAfterOneSpace", {"dvol_ls", "/d"}, {frame('0', ".\t..\tx y")},
     {frame('L', "/d\0"s)}, 0, "dvol_ls: listing /d\n .\t..\tx y\n"},
    {"AppendOfEmptyText", {"dvol_append", "/f", ""}, {ok}, {frame('W', "/f\0\0"s)}, 0,
     "dvol_append: appended \"\"\n"},
    {"AppendPathAndText", {"dvol_append", "/abc", "hello", "ignored"}, {ok},
     {frame('W', "/abc\0hello\0"s)}, 0, "dvol_append: appended \"hello\"\n"},
    {"ReadSendsStartPathLength", {"dvol_read", "/abc", "6", "5"}, {frame('0', "world")},
     {frame('R', read_body(6, "/abc", 5))}, 0, "dvol_read: read: /abc \"world\"\n"},
    // "0" without a body means nothing was read: "S" says why, or, when it
    // finds no file, nothing more can be told
    {"ReadOfNothing", {"dvol_read", "/abc", "0", "5"}, {ok, stat_file(0)},
     {frame('R', read_body(0, "/abc", 5)), path_request('S', "/abc")}, 1, "",
     "dvol_read: /abc: nothing from byte 0 on, the file has 0 bytes\n"},
    {"ReadOfNothingThenNoFile", {"dvol_read", "/abc", "3", "5"}, {ok, refusal(-5)},
     {frame('R', read_body(3, "/abc", 5)), path_request('S', "/abc")}, 1, "",
     "dvol_read: /abc: nothing read\n"},
    {"SyncSendsNoBody", {"dvol_sync"}, {ok}, {frame('Y', "")}, 0, "dvol_sync: synced\n"},
    {"SyncRefused", {"dvol_sync"}, {frame('E', "\xf8\xff\xff\xff"s)}, {frame('Y', "")}, 1, "",
     "dvol_sync: the image could not be synced to the disk\n"},
    {"SyncRefusedWithoutACode", {"dvol_sync"}, {refused}, {frame('Y', "")}, 1, "",
     "dvol_sync: refused by the server\n"},
    // a server that closes instead of replying
    {"ConnectionClosedBeforeReply", {"dvol_mkdir", "/a"}, {}, {frame('D', "/a\0"s)}, 1, ""},
};

class AgainstPeer : public testing::TestWithParam<Conversation> {};

TEST_P(AgainstPeer, RequestsRepliesAndOutcome) {
    const Conversation &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, c.replies);
    ASSERT_TRUE(peer.worker.joinable());
    std::vector<std::string> argv = c.argv;
    argv[0] = bin(argv[0]);
    RunResult r = run(argv, dir.path);
    peer.finish();
    EXPECT_EQ(peer.requests, c.requests);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Tools, AgainstPeer, testing::ValuesIn(conversations), NamedCase{});

// dvol_cp: "S" first, "F" only for a file, then "G" and "A" in pieces of
// 64 KiB that carry every byte, and what it says when it stops.
struct Copy {
    std::string name;
    std::vector<std::string> replies;
    std::vector<std::string> requests;
    int status;
    std::string out;
    std::string err;
};

const std::string written = "dvol_cp: /d written \n";
// 18 bytes with a zero at byte 3, which a copy of text pieces would end at
const std::string zeroed = "abc\0defghijklmnopq"s;
const std::string big(65536 + 5, 'b');
const std::string s_req = path_request('S', "/s");
const std::string f_req = path_request('F', "/d");

const Copy copies[] = {
    {"EveryByteZerosIncluded",
     {stat_file(18), ok, frame('0', zeroed), appended(18, 18)},
     {s_req, f_req, range_request("/s", 0, 18), append_request("/d", 0, zeroed)}, 0, written, ""},
    {"InPiecesOf64KiB",
     {stat_file(65541), ok, frame('0', big.substr(0, 65536)), appended(65536, 65536),
      frame('0', "bbbbb"), appended(5, 65541)},
     {s_req, f_req, range_request("/s", 0, 65536), append_request("/d", 0, big.substr(0, 65536)),
      range_request("/s", 65536, 5), append_request("/d", 65536, "bbbbb")},
     0, written, ""},
    // the reply may come in shorter pieces than asked: the next asks on
    {"AShortPieceIsFollowedOn",
     {stat_file(5), ok, frame('0', "ab"), appended(2, 2), frame('0', "cde"), appended(3, 5)},
     {s_req, f_req, range_request("/s", 0, 5), append_request("/d", 0, "ab"),
      range_request("/s", 2, 3), append_request("/d", 2, "cde")},
     0, written, ""},
    {"EmptyFileIsMadeOnly", {stat_file(0), ok}, {s_req, f_req}, 0, written, ""},
    // nothing is made for a source that is not a file
    // (the source asked again, as every refusal is explained)
    {"MissingSourceMakesNothing", {refusal(-5), refusal(-5)}, {s_req, s_req}, 1, "",
     "dvol_cp: /s: no such file\n"},
    {"DirectorySourceMakesNothing", {stat_dir(), stat_dir()}, {s_req, s_req}, 1, "",
     "dvol_cp: /s: a directory, not a file\n"},
    {"OtherStatRefusalIsSaid", {refusal(-4), refusal(-4)}, {s_req, s_req}, 1, "",
     "dvol_cp: /s: the volume could not be read\n"},
    {"ExistingDestinationReadsNothing", {stat_file(3), refused, stat_dir(), stat_file(0)},
     {s_req, f_req, path_request('S', "/"), path_request('S', "/d")}, 1, "",
     "dvol_cp: /d: a file of that name exists\n"},
    {"StopsOnRefusedRange", {stat_file(3), ok, refusal(-4), refusal(-4)},
     {s_req, f_req, range_request("/s", 0, 3), s_req}, 1, "",
     "dvol_cp: /s: the volume could not be read\n"},
    // a reply longer than asked, or one that ends the file before its
    // length, is no sound volume's: nothing of it goes in
    {"StopsOnAReplyLongerThanAsked", {stat_file(3), ok, frame('0', "abcd")},
     {s_req, f_req, range_request("/s", 0, 3)}, 1, "", ""},
    {"StopsOnAnEmptyReplyBeforeTheLength", {stat_file(3), ok, ok},
     {s_req, f_req, range_request("/s", 0, 3)}, 1, "", ""},
    // the volume filled up part way: the byte left needs a block
    {"StopsWhenTheAppendFallsShort",
     {stat_file(3), ok, frame('0', "abc"), appended(2, 2), stat_file(128), info(128, 64, 0)},
     {s_req, f_req, range_request("/s", 0, 3), append_request("/d", 0, "abc"),
      path_request('S', "/d"), frame('I', "")},
     1, "", "dvol_cp: /d: the volume is full\n"},
    // nothing went in, since the destination's end was no longer where the
    // copy had left it
    {"StopsWhenAnotherClientAppendedFirst",
     {stat_file(3), ok, frame('0', "abc"), appended(0, 7)},
     {s_req, f_req, range_request("/s", 0, 3), append_request("/d", 0, "abc")}, 1, "",
     "dvol_cp: /d: another client appended to it during the copy\n"},
};

class CopyAgainstPeer : public testing::TestWithParam<Copy> {};

TEST_P(CopyAgainstPeer, RequestsRepliesAndOutcome) {
    const Copy &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    FakePeer peer(dir.path, c.replies);
    ASSERT_TRUE(peer.worker.joinable());
    RunResult r = run({bin("dvol_cp"), "/s", "/d"}, dir.path);
    peer.finish();
    EXPECT_EQ(peer.requests, c.requests);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Copy, CopyAgainstPeer, testing::ValuesIn(copies), NamedCase{});

}  // namespace
