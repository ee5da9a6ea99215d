// Runs in which memory runs out at a chosen allocation: whatever the
// allocation, the tool exits 1 without a word and without a crash. With no
// server listening, a failure before connecting also shows which tools
// build their request first: the others report the connection instead.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "copy_wire.h"
#include "fake_peer.h"
#include "named.h"
#include "process.h"
#include "served.h"
#include "tempdir.h"

using namespace std::string_literals;

namespace {

// An err that stands for no_server_text of the run's tool and folder.
const std::string no_server = "(no server)";

struct Exhaustion {
    std::string name;
    std::vector<std::string> argv;  // tool and arguments
    int fail_at;                    // the calloc that fails, counted from 1
    bool peer;                      // a raw peer listens, answering "0"s
    std::vector<std::string> replies;
    std::string err;  // "" for a silent exit
    size_t sent = 0;  // requests the peer got before the tool ended
};

const std::string ok = frame('0', "");

const Exhaustion cases[] = {
    // the socket path is every tool's first allocation
    {"MkdirPath", {"dvol_mkdir", "/a"}, 1, false, {}, ""},
    {"MkfilePath", {"dvol_mkfile", "/a"}, 1, false, {}, ""},
    {"LsPath", {"dvol_ls", "/a"}, 1, false, {}, ""},
    {"AppendPath", {"dvol_append", "/a", "x"}, 1, false, {}, ""},
    {"ReadPath", {"dvol_read", "/a", "0", "1"}, 1, false, {}, ""},
    {"CpPath", {"dvol_cp", "/a", "/b"}, 1, false, {}, ""},
    // the request body: before connecting for these three...
    {"MkdirBodyBeforeConnecting", {"dvol_mkdir", "/a"}, 2, false, {}, ""},
    {"MkfileBodyBeforeConnecting", {"dvol_mkfile", "/a"}, 2, false, {}, ""},
    {"ReadBodyBeforeConnecting", {"dvol_read", "/a", "0", "1"}, 2, false, {}, ""},
    // ...after connecting for the others
    {"LsConnectsFirst", {"dvol_ls", "/a"}, 2, false, {}, no_server},
    {"AppendConnectsFirst", {"dvol_append", "/a", "x"}, 2, false, {}, no_server},
    {"CpConnectsFirst", {"dvol_cp", "/a", "/b"}, 2, false, {}, no_server},
    {"LsBody", {"dvol_ls", "/a"}, 2, true, {}, ""},
    {"AppendBody", {"dvol_append", "/a", "x"}, 2, true, {}, ""},
    // the copy: "S" body, "F" body, "G" body, the piece copied from the
    // reply (a reply's body grows with malloc as it arrives, never from
    // calloc, and so does the "A" body, all of whose bytes are set)
    {"CpStatBody", {"dvol_cp", "/a", "/b"}, 2, true, {}, ""},
    {"CpCreateBody", {"dvol_cp", "/a", "/b"}, 3, true, {stat_file(3)}, "", 1},
    {"CpRangeBody", {"dvol_cp", "/a", "/b"}, 4, true, {stat_file(3), ok}, "", 2},
    {"CpPiece", {"dvol_cp", "/a", "/b"}, 5, true, {stat_file(3), ok, frame('0', "abc")}, "", 3},
};

class MemoryRunsOut : public testing::TestWithParam<Exhaustion> {};

TEST_P(MemoryRunsOut, ExitsOneSilently) {
    const Exhaustion &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    std::vector<std::string> argv{"/usr/bin/env", "DVOL_FAIL_CALLOC=" + std::to_string(c.fail_at),
                                  std::string(TEST_TOOLS_DIR) + "/" + c.argv[0]};
    argv.insert(argv.end(), c.argv.begin() + 1, c.argv.end());
    std::unique_ptr<FakePeer> peer;
    if (c.peer) peer = std::make_unique<FakePeer>(dir.path, c.replies);
    RunResult r = run(argv, dir.path);
    if (peer) {
        peer->finish();
        EXPECT_EQ(peer->requests.size(), c.sent);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err == no_server ? no_server_text(c.argv[0], dir.path) : c.err);
}

INSTANTIATE_TEST_SUITE_P(Tools, MemoryRunsOut, testing::ValuesIn(cases), NamedCase{});

}  // namespace
