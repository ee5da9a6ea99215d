// The tools talk only to a socket that belongs to tmp/'s owner or to root,
// and only to a peer that runs as one of them: a neighbour who can write
// tmp/ and binds a socket of their own there is refused in one line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fake_peer.h"
#include "neighbour.h"
#include "process.h"
#include "tempdir.h"

using namespace std::string_literals;

namespace {

#define SKIP_WITHOUT_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a socket to another user"

struct Untrusted {
    const char *name;
    mode_t tmp_mode;
    uid_t peer;        // the user the listener runs as
    uid_t file_owner;  // the socket file's owner
    std::string err;
};

const std::string N = std::to_string(NEIGHBOUR_UID);
const Untrusted untrusted[] = {
    // tmp/ open to all but sticky: each keeps to their own files
    {"FileOfANeighbour", 01777, 0, NEIGHBOUR_UID,
     "dvol_ls: ./tmp/dvolsock belongs to uid " + N +
         ", neither the owner of ./tmp (uid 0) nor root: refused\n"},
    // the file may have been put back after the connection was made
    {"PeerIsANeighbour", 01777, NEIGHBOUR_UID, 0,
     "dvol_ls: ./tmp/dvolsock is served by uid " + N +
         ", neither the owner of ./tmp (uid 0) nor root: refused\n"},
    {"TmpOpenToAll", 0777, 0, 0,
     "dvol_ls: ./tmp may be written by others (mode 0777) and has no sticky bit: refused\n"},
};

class ToolsNeighbour : public testing::TestWithParam<Untrusted> {};

TEST_P(ToolsNeighbour, RefusedInOneLine) {
    SKIP_WITHOUT_ROOT();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.file("tmp").c_str(), GetParam().tmp_mode), 0);
    const NeighbourSocket s(dir.file("tmp/dvolsock"), GetParam().peer, GetParam().file_owner);
    const RunResult r = run({bin("dvol_ls"), "/"}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Sockets, ToolsNeighbour, testing::ValuesIn(untrusted),
                         [](const auto &i) { return std::string(i.param.name); });

// tmp/'s owner need not be root: their socket is the server's.
TEST(ToolsNeighbourOwner, TheOwnerOfTmpIsTalkedTo) {
    SKIP_WITHOUT_ROOT();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_EQ(chown(dir.file("tmp").c_str(), NEIGHBOUR_UID, NEIGHBOUR_UID), 0);
    FakePeer peer(dir.path, {frame('0', ".\t..")});
    ASSERT_EQ(lchown(dir.file("tmp/dvolsock").c_str(), NEIGHBOUR_UID, NEIGHBOUR_UID), 0);
    const RunResult r = run({bin("dvol_ls"), "/"}, dir.path);
    peer.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "dvol_ls: listing /\n .\t..\n");
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(peer.requests.size(), 1u);
    EXPECT_EQ(peer.requests[0], frame('L', "/\0"s));
}

}  // namespace
