// dvol_get and dvol_put against a raw peer that sends what no sound volume
// holds: names that climb out of the destination, listings without end,
// lengths past the volume's size, replies longer than asked, and a volume
// filled by someone else during a copy. Nothing lands outside the
// destination, nothing grows without bound, and every refusal says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "copy_wire.h"
#include "fake_peer.h"
#include "fed.h"
#include "files.h"
#include "folders.h"
#include "process.h"
#include "tempdir.h"

namespace {

// A folder with tmp/ for the peer's socket, the tool run in it.
struct Stage {
    TempDir dir;
    Stage() { EXPECT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0); }
    RunResult tool(FakePeer *peer, const std::string &name, const std::vector<std::string> &args) {
        std::vector<std::string> argv{bin(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run(argv, dir.path);
        peer->finish();
        return r;
    }
    // The same with standard input fed from input, piece bytes at a time.
    RunResult fed(FakePeer *peer, const std::string &name, const std::vector<std::string> &args,
                  const std::string &input, size_t piece) {
        std::vector<std::string> argv{bin(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult r = run_fed(argv, dir.path, input, piece);
        peer->finish();
        return r;
    }
    // The names in a folder of the stage, sorted, "." and ".." left out.
    std::vector<std::string> names(const std::string &folder = ".") const {
        return folder_names(dir.file(folder));
    }
};

// 512 blocks of 128 bytes: 65536 bytes in all.
const std::string small_volume = info(128, 512, 400);

void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

TEST(GetFromPeer, NamesThatLeaveTheDestinationAreRefusedTheRestCopied) {
    Stage s;
    FakePeer peer(s.dir.path,
                  {small_volume, stat_dir(6),
                   listing(2048, 2048,
                           file_node("../x", 3) + dir_node("../../dd", 3000) + file_node("..", 1) +
                           dir_node(".", 3100) +
                           file_node("a\x1b[2J", 1) + file_node("ok", 2)),
                   frame('0', "hi")});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"-r", "/", "out"}), 1,
               "dvol_get: 1 file, 1 directory, 2 bytes copied, 5 skipped\n",
               "dvol_get: skipped /../x: names have no \"/\"\n"
               "dvol_get: skipped /../../dd: names have no \"/\"\n"
               "dvol_get: skipped /..: \"..\" names a folder itself\n"
               "dvol_get: skipped /.: \".\" names a folder itself\n"
               "dvol_get: skipped /a\\x1b[2J: names have no control characters\n");
    EXPECT_EQ(peer.requests,
              (std::vector<std::string>{frame('I'), path_request('S', "/"), path_request('P', "/"),
                                        range_request("/ok", 0, 2)}));
    EXPECT_EQ(s.names(), (std::vector<std::string>{"out", "tmp"}));
    EXPECT_EQ(s.names("out"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(read_file(s.dir.file("out/ok")), "hi");
}

TEST(GetFromPeer, AnOperandWhoseNameTheHostCannotTakeIsRefused) {
    Stage s;
    ASSERT_EQ(mkdir(s.dir.file("out").c_str(), 0755), 0);
    FakePeer peer(s.dir.path, {small_volume});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"/a\nb", "/c\x1b", "out"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 2 skipped\n",
               "dvol_get: skipped /a\\x0ab: names have no control characters\n"
               "dvol_get: skipped /c\\x1b: names have no control characters\n");
    EXPECT_EQ(peer.requests, std::vector<std::string>{frame('I')});
    EXPECT_TRUE(s.names("out").empty());
}

// A server that lists the same directory inside itself for ever: the walk
// stops once its listings hold more entries than the volume could.
TEST(GetFromPeer, AListingWithoutEndStopsAtWhatTheVolumeHolds) {
    Stage s;
    // 4096 bytes: 204 entries, 68 listings of three
    std::vector<std::string> script{info(128, 32, 0), stat_dir(3)};
    // every directory new, by its id: no cycle to see, only the volume's size
    for (int i = 0; i < 100; i++)
        script.push_back(listing(3000 + i, 2999 + i, dir_node("d", 3001 + i, 3)));
    FakePeer peer(s.dir.path, script);
    ASSERT_TRUE(peer.worker.joinable());
    const RunResult r = s.tool(&peer, "dvol_get", {"-r", "/", "out"});
    std::string deepest = "";
    for (int i = 0; i < 68; i++) deepest += "/d";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "dvol_get: 0 files, 68 directories, 0 bytes copied, 1 skipped\n");
    // the deepest folder made is the 68th, empty
    EXPECT_TRUE(folder_names(s.dir.file("out" + deepest.substr(0, deepest.size() - 2))).empty());
    EXPECT_EQ(r.err, "dvol_get: skipped " + deepest + ": more entries listed than the volume holds\n");
    EXPECT_EQ(peer.requests.size(), 2u + 69u);
}

// Two entries that lead back to the root, whose id they carry: each is
// refused as a cycle, at once, and the rest of the tree is copied.
TEST(GetFromPeer, ADirectoryOnTheWayDownIsRefusedAsACycle) {
    Stage s;
    FakePeer peer(s.dir.path,
                  {small_volume, stat_dir(4, 2048),
                   listing(2048, 2048, dir_node("a", 3000, 4) + dir_node("b", 2048, 4)),
                   listing(3000, 2048, dir_node("up", 2048, 4) + file_node("f", 2)),
                   frame('0', "hi")});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"-r", "/", "out"}), 1,
               "dvol_get: 1 file, 2 directories, 2 bytes copied, 2 skipped\n",
               "dvol_get: skipped /a/up: a cycle: /a/up is / again\n"
               "dvol_get: skipped /b: a cycle: /b is / again\n");
    EXPECT_EQ(peer.requests,
              (std::vector<std::string>{frame('I'), path_request('S', "/"), path_request('P', "/"),
                                        path_request('P', "/a"), range_request("/a/f", 0, 2)}));
    EXPECT_EQ(s.names("out"), std::vector<std::string>{"a"});
    EXPECT_EQ(s.names("out/a"), std::vector<std::string>{"f"});
}

// A directory reached twice, not on the way down, is no cycle: both are
// copied.
TEST(GetFromPeer, ADirectoryReachedTwiceBesideItselfIsCopiedTwice) {
    Stage s;
    FakePeer peer(s.dir.path,
                  {small_volume, stat_dir(4, 2048),
                   listing(2048, 2048, dir_node("a", 3000, 3) + dir_node("b", 3000, 3)),
                   listing(3000, 2048, ""), listing(3000, 2048, "")});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"-r", "/", "out"}), 0,
               "dvol_get: 0 files, 3 directories, 0 bytes copied\n", "");
    EXPECT_EQ(s.names("out"), (std::vector<std::string>{"a", "b"}));
}

struct Odd {
    const char *name;
    std::vector<std::string> script;  // after "I" and "S"
    std::string err;
    size_t requests;  // "I" and "S" included
    uint64_t copied;  // bytes that went across before the refusal
};

const Odd odd_files[] = {
    // a looping chain's length: 4 GiB out of a 64 KiB volume
    {"LengthPastTheVolume", {stat_file(0xFFFFFFFF)},
     "dvol_get: skipped /f: a length of 4294967295 bytes, more than the volume's 65536\n", 2, 0},
    {"ReplyLongerThanAsked", {stat_file(3), frame('0', "abcd")},
     "dvol_get: skipped /f: an unexpected reply from the server\n", 3, 0},
    {"FileEndsBeforeItsLength", {stat_file(3), frame('0', "ab"), frame('0', "")},
     "dvol_get: skipped /f: the volume file ended before its length\n", 4, 2},
};

class GetOddFile : public testing::TestWithParam<Odd> {};

// Nothing half-copied stays behind: the file made for the copy goes again.
TEST_P(GetOddFile, IsRefusedAndLeavesNothing) {
    Stage s;
    std::vector<std::string> script{small_volume};
    script.insert(script.end(), GetParam().script.begin(), GetParam().script.end());
    FakePeer peer(s.dir.path, script);
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"/f", "out"}), 1,
               "dvol_get: 0 files, 0 directories, " + std::to_string(GetParam().copied) +
                   " bytes copied, 1 skipped\n",
               GetParam().err);
    EXPECT_EQ(peer.requests.size(), GetParam().requests);
    EXPECT_EQ(s.names(), std::vector<std::string>{"tmp"});
}

INSTANTIATE_TEST_SUITE_P(Peer, GetOddFile, testing::ValuesIn(odd_files),
                         [](const testing::TestParamInfo<Odd> &i) { return i.param.name; });

TEST(GetFromPeer, FilesTogetherNeverPassTheVolume) {
    Stage s;
    FakePeer peer(s.dir.path, {info(128, 2, 0), stat_dir(4),
                               listing(2048, 2048, file_node("a", 200) + file_node("b", 100)),
                               frame('0', std::string(200, 'a'))});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"-r", "/", "out"}), 1,
               "dvol_get: 1 file, 1 directory, 200 bytes copied, 1 skipped\n",
               "dvol_get: skipped /b: the files listed pass the volume's 256 bytes\n");
    EXPECT_EQ(s.names("out"), std::vector<std::string>{"a"});
}

TEST(GetFromPeer, WithoutTheVolumesSizeNothingIsCopied) {
    Stage s;
    FakePeer peer(s.dir.path, {frame('0', "odd")});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_get", {"/f", "out"}), 1, "",
               "dvol_get: the volume's size is unknown: an unexpected reply from the server\n");
    EXPECT_EQ(s.names(), std::vector<std::string>{"tmp"});
}

// Another client fills the volume between the check of the room and the
// last append: the shortened file is named, and the copy fails.
TEST(PutToPeer, AVolumeFilledMeanwhileIsSaidWithTheShortenedFile) {
    Stage s;
    write_file(s.dir.file("in"), std::string(300, 'x'));
    FakePeer peer(s.dir.path, {refusal(-5), info(128, 64, 10), frame('0'), appended(100, 100)});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_put", {"in", "/f"}), 1,
               "dvol_put: 0 files, 0 directories, 100 bytes copied, 1 skipped\n",
               "dvol_put: skipped in: no space left, taken meanwhile by another change: /f is "
               "shortened, 100 of 300 bytes\n");
    EXPECT_EQ(peer.requests,
              (std::vector<std::string>{path_request('S', "/f"), frame('I'), path_request('F', "/f"),
                                        append_request("/f", 0, std::string(300, 'x'))}));
}

TEST(PutToPeer, AnAppendRefusedForSpaceNamesTheFileToo) {
    Stage s;
    write_file(s.dir.file("in"), std::string(300, 'x'));
    FakePeer peer(s.dir.path, {refusal(-5), info(128, 64, 10), frame('0'), refusal(-7)});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_put", {"in", "/f"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped in: no space left, taken meanwhile by another change: /f is "
               "shortened, 0 of 300 bytes\n");
}

TEST(PutToPeer, AFileLargerThanTheRoomIsNotMade) {
    Stage s;
    write_file(s.dir.file("in"), std::string(1281, 'x'));
    FakePeer peer(s.dir.path, {refusal(-5), info(128, 64, 10)});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.tool(&peer, "dvol_put", {"in", "/f"}), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped in: no space left: needs 1281 bytes, 1280 free\n");
    EXPECT_EQ(peer.requests, (std::vector<std::string>{path_request('S', "/f"), frame('I')}));
}

// However a pipe delivers standard input, each "A" carries a whole piece
// of 1 MiB but the last, each at the end the one before left.
TEST(PutToPeer, StandardInputGoesInWholePiecesHoweverThePipeDeliversIt) {
    Stage s;
    const uint32_t MiB = 1u << 20;
    std::string input(2 * MiB + 3, 'x');
    input[5] = '\0';
    input[MiB] = '\0';
    input[2 * MiB + 2] = '\0';
    FakePeer peer(s.dir.path, {refusal(-5), frame('0'), appended(MiB, MiB),
                               appended(MiB, 2 * MiB), appended(3, 2 * MiB + 3)});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.fed(&peer, "dvol_put", {"-", "/f"}, input, 4093), 0,
               "dvol_put: 1 file, 0 directories, 2097155 bytes copied\n", "");
    EXPECT_TRUE(peer.requests ==
                (std::vector<std::string>{path_request('S', "/f"), path_request('F', "/f"),
                                          append_request("/f", 0, input.substr(0, MiB)),
                                          append_request("/f", MiB, input.substr(MiB, MiB)),
                                          append_request("/f", 2 * MiB, input.substr(2 * MiB))}))
        << peer.requests.size() << " requests";
}

struct Appending {
    const char *name;
    std::string reply;  // to the "A" at the file's length, 5
    int status;
    std::string out;
    std::string err;
};

const Appending appendings[] = {
    {"AtTheEnd", appended(3, 8), 0, "dvol_put: 1 file, 0 directories, 3 bytes copied\n", ""},
    // another client appended between the "S" and the "A": nothing went in
    {"AfterAnotherClient", appended(0, 9), 1,
     "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
     "dvol_put: skipped standard input: /f was appended to meanwhile (0 bytes went into /f)\n"},
    {"NoRoom", refusal(-7), 1, "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
     "dvol_put: skipped standard input: no space left: 0 bytes went into /f, the rest was not "
     "copied\n"},
};

class AppendToPeer : public testing::TestWithParam<Appending> {};

// -a appends where "S" says the file ends, and makes nothing.
TEST_P(AppendToPeer, BeginsAtTheFilesLength) {
    Stage s;
    FakePeer peer(s.dir.path, {stat_file(5), GetParam().reply});
    ASSERT_TRUE(peer.worker.joinable());
    expect_run(s.fed(&peer, "dvol_put", {"-a", "-", "/f"}, "xyz", 0), GetParam().status,
               GetParam().out, GetParam().err);
    EXPECT_EQ(peer.requests, (std::vector<std::string>{path_request('S', "/f"),
                                                       append_request("/f", 5, "xyz")}));
}

INSTANTIATE_TEST_SUITE_P(Peer, AppendToPeer, testing::ValuesIn(appendings),
                         [](const testing::TestParamInfo<Appending> &i) { return i.param.name; });

// Standard output takes each file in pieces of 1 MiB, "S" first.
TEST(GetFromPeer, StandardOutputTakesTheFileInPiecesOfOneMiB) {
    Stage s;
    const uint32_t MiB = 1u << 20;
    const std::string first(MiB, 'a');
    FakePeer peer(s.dir.path, {info(4096, 1024, 0), stat_file(MiB + 2), frame('0', first),
                               frame('0', "b\0"s)});
    ASSERT_TRUE(peer.worker.joinable());
    const RunResult r = s.tool(&peer, "dvol_get", {"/f", "-"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == first + "b\0"s);
    EXPECT_EQ(r.err, "dvol_get: 1 file, 0 directories, 1048578 bytes copied\n");
    EXPECT_EQ(peer.requests,
              (std::vector<std::string>{frame('I'), path_request('S', "/f"),
                                        range_request("/f", 0, MiB),
                                        range_request("/f", MiB, 2)}));
}

}  // namespace
