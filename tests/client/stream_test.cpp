// dvol_put - and dvol_get ... -: standard input into a file of the volume
// and files of the volume out to standard output, byte for byte, zeros
// included, against a real server; the pipe fed in pieces of the test's
// choosing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fed.h"
#include "named.h"
#include "pattern.h"
#include "process.h"
#include "served.h"

namespace {

using namespace std::string_literals;

// 4096 blocks of 4096 bytes: room for streams of several MiB.
struct Roomy : Served {
    Roomy() : Served(4096, 4096) {}
};

// Regenerable bytes with zeros in them for certain.
std::string content(size_t n) {
    std::string s = pattern(uint32_t(n) + 11, n);
    if (n >= 2) s[n / 2] = '\0';
    if (n > 8192) s.replace(n / 3, 4096, 4096, '\0');
    return s;
}

std::string bytes_of(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

void expect_run(const RunResult &r, int status, const std::string &out, const std::string &err) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

RunResult put_fed(const Served &s, const std::vector<std::string> &args, const std::string &input,
                  size_t piece = 0) {
    std::vector<std::string> argv{bin("dvol_put")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_fed(argv, s.dir.path, input, piece);
}

// What dvol_get writes of path to standard output: the bytes, and its
// last line on standard error.
void expect_stream_out(const Served &s, const std::string &path, const std::string &bytes) {
    const RunResult g = s.tool("dvol_get", {path, "-"});
    EXPECT_EQ(g.status, 0);
    EXPECT_TRUE(g.out == bytes) << "the bytes differ: " << g.out.size() << " of " << bytes.size();
    EXPECT_EQ(g.err, "dvol_get: 1 file, 0 directories, " + bytes_of(bytes.size()) + " copied\n");
}

struct Stream {
    const char *name;
    size_t bytes;
    bool only_zeros;
    size_t piece;  // what the pipe delivers at once; 0: as fast as it takes it
};

const Stream streams[] = {
    {"Empty", 0, false, 0},
    {"OneByte", 1, false, 0},
    {"OnlyZeros", 4096, true, 0},
    {"OnePiece", 1u << 20, false, 0},
    {"ThreeMiBAndSeven", (3u << 20) + 7, false, 0},
    // far smaller than a piece: the tool gathers whole pieces before each
    // append, so the pieces of the pipe do not show in the volume
    {"SmallPiecesOfAPipe", (2u << 20) + 5, false, 4093},
};

class StreamThrough : public testing::TestWithParam<Stream> {};

TEST_P(StreamThrough, StandardInputInAndStandardOutputOutKeepEveryByte) {
    Roomy s;
    ASSERT_TRUE(s.up);
    const Stream &p = GetParam();
    const std::string bytes = p.only_zeros ? std::string(p.bytes, '\0') : content(p.bytes);
    expect_run(put_fed(s, {"-", "/f"}, bytes, p.piece), 0,
               "dvol_put: 1 file, 0 directories, " + bytes_of(p.bytes) + " copied\n", "");
    expect_stream_out(s, "/f", bytes);
    // the same bytes as a copy into a host file
    ASSERT_EQ(s.tool("dvol_get", {"/f", "back"}).status, 0);
    EXPECT_TRUE(read_file(s.dir.file("back")) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamThrough, testing::ValuesIn(streams), NamedCase{});

TEST(StreamIn, AppendsToAFileThatExistsOnlyWithA) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("in"), "abc");
    ASSERT_EQ(s.tool("dvol_put", {"in", "/f"}).status, 0);
    expect_run(put_fed(s, {"-", "/f"}, "\0def"s), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped standard input: /f exists (-a appends to it)\n");
    expect_stream_out(s, "/f", "abc");
    expect_run(put_fed(s, {"-a", "-", "/f"}, "\0def"s), 0,
               "dvol_put: 1 file, 0 directories, 4 bytes copied\n", "");
    expect_stream_out(s, "/f", "abc\0def"s);
    // -a makes a file that is not there, as the shell's >> does
    expect_run(put_fed(s, {"-q", "-a", "-", "/g"}, "xyz"), 0,
               "dvol_put: 1 file, 0 directories, 3 bytes copied\n", "");
    expect_stream_out(s, "/g", "xyz");
}

struct Refused {
    const char *name;
    std::vector<std::string> args;
    std::string reason;
};

const Refused refused_streams[] = {
    {"ADirectory", {"-", "/d"}, "/d is a directory: standard input goes to a file's name"},
    {"ADirectoryWithA", {"-a", "-", "/d"},
     "/d is a directory: standard input goes to a file's name"},
    {"AMissingFolder", {"-", "/no/f"}, "no such directory /no"},
    {"ANameTooLong", {"-", "/d/ninebytes"}, "/d/ninebytes: name too long"},
};

class StreamInRefused : public testing::TestWithParam<Refused> {};

TEST_P(StreamInRefused, SaysWhyAndMakesNothing) {
    Served s;
    ASSERT_TRUE(s.up);
    ASSERT_EQ(s.tool("dvol_mkdir", {"/d"}).status, 0);
    expect_run(put_fed(s, GetParam().args, "bytes"), 1,
               "dvol_put: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_put: skipped standard input: " + GetParam().reason + "\n");
    const RunResult ls = s.tool("dvol_ls", {"/d"});
    EXPECT_EQ(ls.status, 0);
    EXPECT_EQ(ls.out.find("nine"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dests, StreamInRefused, testing::ValuesIn(refused_streams),
                         NamedCase{});

struct Filling {
    const char *name;
    int block_size;
    uint32_t blocks;  // the root takes one
    size_t bytes;
    size_t fit;
};

const Filling fillings[] = {
    // the first append takes what fits of its piece
    {"InsideAPiece", 128, 64, 10000, 8064},
    // the first piece fits exactly; the second append finds no room at all
    {"AtAPiecesEnd", 4096, 257, (1u << 20) + 5, 1u << 20},
};

class StreamFillsTheVolume : public testing::TestWithParam<Filling> {};

// Standard input's size is not known before it ends: it goes in until the
// volume is full, and the line says how much did.
TEST_P(StreamFillsTheVolume, SaysHowManyBytesWentIn) {
    const Filling &p = GetParam();
    Served s(p.block_size, p.blocks);
    ASSERT_TRUE(s.up);
    const std::string bytes = content(p.bytes);
    const std::string fit = std::to_string(p.fit);
    expect_run(put_fed(s, {"-", "/f"}, bytes), 1,
               "dvol_put: 0 files, 0 directories, " + fit + " bytes copied, 1 skipped\n",
               "dvol_put: skipped standard input: no space left: " + fit +
                   " bytes went into /f, the rest was not copied\n");
    expect_stream_out(s, "/f", bytes.substr(0, p.fit));
}

INSTANTIATE_TEST_SUITE_P(Volumes, StreamFillsTheVolume, testing::ValuesIn(fillings), NamedCase{});

TEST(StreamOut, FilesGoOutOneAfterTheOtherAndADirectoryIsRefused) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("a"), content(300));
    write_file(s.dir.file("b"), content(5));
    ASSERT_EQ(s.tool("dvol_put", {"a", "b", "/"}).status, 0);
    ASSERT_EQ(s.tool("dvol_mkdir", {"/d"}).status, 0);
    expect_run(s.tool("dvol_get", {"/a", "/b", "-"}), 0, content(300) + content(5),
               "dvol_get: 2 files, 0 directories, 305 bytes copied\n");
    expect_run(s.tool("dvol_get", {"/b", "/d", "/nosuch", "/a", "-"}), 1,
               content(5) + content(300),
               "dvol_get: skipped /d: a directory: only files go to standard output\n"
               "dvol_get: skipped /nosuch: no such file or directory\n"
               "dvol_get: 2 files, 0 directories, 305 bytes copied, 2 skipped\n");
    // -q leaves the last line alone
    expect_run(s.tool("dvol_get", {"-q", "/d", "/b", "-"}), 1, content(5),
               "dvol_get: 1 file, 0 directories, 5 bytes copied, 1 skipped\n");
}

TEST(StreamOut, AStandardOutputThatTakesNothingIsSaid) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("a"), content(300));
    ASSERT_EQ(s.tool("dvol_put", {"a", "/"}).status, 0);
    expect_run(run({"/bin/sh", "-c", "exec \"$0\" /a - >/dev/full", bin("dvol_get")}, s.dir.path),
               1, "",
               "dvol_get: skipped /a: standard output: no space left on device\n"
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n");
}

// "-" alone is a stream; a host file of that name is reached as ./-.
TEST(Streams, DotSlashDashIsAHostFileEitherWay) {
    Served s;
    ASSERT_TRUE(s.up);
    write_file(s.dir.file("-"), content(200));
    expect_run(s.tool("dvol_put", {"./-", "/x"}), 0,
               "dvol_put: 1 file, 0 directories, 200 bytes copied\n", "");
    expect_run(s.tool("dvol_get", {"/x", "./-"}), 1,
               "dvol_get: 0 files, 0 directories, 0 bytes copied, 1 skipped\n",
               "dvol_get: skipped /x: ./- exists (-f overwrites)\n");
    expect_run(s.tool("dvol_get", {"-f", "/x", "./-"}), 0,
               "dvol_get: 1 file, 0 directories, 200 bytes copied\n", "");
    EXPECT_EQ(read_file(s.dir.file("-")), content(200));
}

}  // namespace
