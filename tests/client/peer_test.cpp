// The tools against a raw peer that keeps every request as it came on the
// socket and answers from a script: the exact bytes of each request, the
// order of a copy's requests, and the replies no real server gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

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
    {"CopyStopsAfterShortPiece",
     {"dvol_cp", "/s", "/d"},
     {ok, frame('0', piece), ok, frame('0', "tail"), ok},
     {frame('F', "/d\0"s), frame('R', read_body(0, "/s", 128)), frame('W', "/d\0"s + piece + "\0"s),
      frame('R', read_body(128, "/s", 128)), frame('W', "/d\0tail\0"s)},
     0, "dvol_cp: /d written \n"},
    {"CopyOfEmptyPieceAppendsNothing",
     {"dvol_cp", "/s", "/d"},
     {ok, ok, ok},
     {frame('F', "/d\0"s), frame('R', read_body(0, "/s", 128)), frame('W', "/d\0\0"s)},
     0, "dvol_cp: /d written \n"},
    // a piece holding a zero byte is copied up to it and ends the copy
    {"CopyPieceCutAtZeroByte",
     {"dvol_cp", "/s", "/d"},
     {ok, frame('0', "ab\0"s + std::string(125, 'c')), ok},
     {frame('F', "/d\0"s), frame('R', read_body(0, "/s", 128)),
      frame('W', "/d\0ab\0"s + std::string(125, '\0') + "\0"s)},
     0, "dvol_cp: /d written \n"},
    {"CopyToExistingDestinationReadsNothing", {"dvol_cp", "/s", "/d"}, {refused},
     {frame('F', "/d\0"s)}, 1, ""},
    {"CopyStopsOnRefusedRead", {"dvol_cp", "/s", "/d"}, {ok, refused},
     {frame('F', "/d\0"s), frame('R', read_body(0, "/s", 128))}, 1, ""},
    {"CopyStopsOnRefusedAppend", {"dvol_cp", "/s", "/d"}, {ok, frame('0', piece), refused},
     {frame('F', "/d\0"s), frame('R', read_body(0, "/s", 128)),
      frame('W', "/d\0"s + piece + "\0"s)},
     1, ""},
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

}  // namespace
