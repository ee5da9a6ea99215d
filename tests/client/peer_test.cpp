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
};

const std::string piece(128, 'p');

const Conversation conversations[] = {
    {"MkdirSendsPathAndZero", {"dvol_mkdir", "/a"}, {ok}, {frame('D', "/a\0"s)}, 0,
     "dvol_mkdir: /a created!\n"},
    {"MkfileRefused", {"dvol_mkfile", "/a"}, {refused}, {frame('F', "/a\0"s)}, 1, ""},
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
    // "0" without a body means nothing was read
    {"ReadOfNothing", {"dvol_read", "/abc", "0", "5"}, {ok},
     {frame('R', read_body(0, "/abc", 5))}, 1, ""},
    {"SyncSendsNoBody", {"dvol_sync"}, {ok}, {frame('Y', "")}, 0, "dvol_sync: synced\n"},
    {"SyncRefused", {"dvol_sync"}, {frame('E', "\xf8\xff\xff\xff"s)}, {frame('Y', "")}, 1, ""},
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
    EXPECT_EQ(r.err, "");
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
    {"MissingSourceMakesNothing", {refusal(-5)}, {s_req}, 1, "", "dvol_cp: no such file: /s\n"},
    {"DirectorySourceMakesNothing", {stat_dir()}, {s_req}, 1, "", "dvol_cp: not a file: /s\n"},
    {"OtherStatRefusalIsSilent", {refusal(-4)}, {s_req}, 1, "", ""},
    {"ExistingDestinationReadsNothing", {stat_file(3), refused}, {s_req, f_req}, 1, "", ""},
    {"StopsOnRefusedRange", {stat_file(3), ok, refusal(-4)},
     {s_req, f_req, range_request("/s", 0, 3)}, 1, "", ""},
    // a reply longer than asked, or one that ends the file before its
    // length, is no sound volume's: nothing of it goes in
    {"StopsOnAReplyLongerThanAsked", {stat_file(3), ok, frame('0', "abcd")},
     {s_req, f_req, range_request("/s", 0, 3)}, 1, "", ""},
    {"StopsOnAnEmptyReplyBeforeTheLength", {stat_file(3), ok, ok},
     {s_req, f_req, range_request("/s", 0, 3)}, 1, "", ""},
    {"StopsWhenTheAppendFallsShort", {stat_file(3), ok, frame('0', "abc"), appended(2, 2)},
     {s_req, f_req, range_request("/s", 0, 3), append_request("/d", 0, "abc")}, 1, "", ""},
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
