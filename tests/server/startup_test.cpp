// How the server refuses to start: the exact message and exit status of
// each step, a socket file that is already there, and another server.
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "named.h"
#include "peer.h"
#include "preload.h"

namespace {

// One refused start. The cases below fill the fields by position, so a field added anywhere but at
// the end shifts the values of those already written.
struct StartCase {
    const char *name;
    std::vector<std::string> args;  // after the program, relative to the folder
    // False leaves the folder without tmp, where the socket file would go, so a case can tell
    // which of two failures is reported first.
    bool with_tmp;
    // As the parent sees it, in one byte: a process that exits with -1 shows as 255, and one that
    // exits with -3 as 253.
    int status;
    std::string err;
};

class StartUp : public testing::TestWithParam<StartCase> {};

// The same files are laid out for all cases, so a case differs from another only in its arguments
// and in having tmp or not. What the server prints is compared whole: one extra line fails the
// test.
TEST_P(StartUp, RefusesWithItsMessageAndStatus) {
    const StartCase &c = GetParam();
    TempDir dir;
    if (c.with_tmp) {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    }
    // A sound image, so that a case naming v.img is refused for its option or its missing tmp
    // folder and not for what the image holds.
    ASSERT_TRUE(make_image(dir.file("v.img"), 128, 16));
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    // The link's target is taken from the link's own folder, so it leads to the sound image: the
    // refusal is for being a link, not for what it points to.
    ASSERT_EQ(symlink("v.img", dir.file("link.img").c_str()), 0);
    // The length is given because the bytes hold zeros: without it the string would end at the
    // first one and the file would be 1 byte long instead of 5.
    write_file(dir.file("short.img"), std::string("F\0\0\0\x80", 5));

    std::vector<std::string> argv = {bin("server")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Runs in the test's folder, since the image arguments and ./tmp are relative to the working
    // directory.
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // A refused start leaves no socket file behind. Without a tmp folder this holds by itself; it
    // tells something only where with_tmp is true.
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
}

// Several cases fix the order of the checks: with both the image and tmp missing, the image is
// reported; with --sync=off and nothing else, the missing image is. The number cases sit at the
// edges of the ranges: 0 is just below 1, 4294967296 is one more than 32 bits hold, 2147484 one
// more than the longest timeout. The prefix makes this suite Server/StartUp, apart from the plain
// StartUp tests further down.
INSTANTIATE_TEST_SUITE_P(
    Server, StartUp,
    testing::Values(
        StartCase{"no_argument", {}, true, 1,
                  "Server: errore non e' stato passato alcun filesystem\n"},
        StartCase{"directory", {"adir"}, true, 1, "Server: error adir is not a regular file\n"},
        StartCase{"symbolic_link", {"link.img"}, true, 1,
                  "Server: error link.img is not a regular file\n"},
        StartCase{"device", {"/dev/null"}, true, 1,
                  "Server: error /dev/null is not a regular file\n"},
        StartCase{"missing_file", {"nothing.img"}, true, 1,
                  "server: nothing.img: cannot open: No such file or directory\n"},
        StartCase{"path_through_a_file", {"v.img/x"}, true, 1,
                  "server: v.img/x: cannot open: Not a directory\n"},
        StartCase{"missing_file_and_no_tmp_folder", {"nothing.img"}, false, 1,
                  "server: nothing.img: cannot open: No such file or directory\n"},
        StartCase{"too_short_image", {"short.img"}, true, 253, "Error Reading Fat Control Data \n"},
        StartCase{"no_tmp_folder", {"v.img"}, false, 255,
                  "server: ./tmp/dvolsock: cannot listen: no ./tmp folder in the working "
                  "directory\n"},
        StartCase{"unknown_sync_mode", {"--sync", "fast", "v.img"}, true, 1,
                  "server: --sync takes full, ordered or off, not 'fast'\n"},
        StartCase{"sync_mode_missing", {"--sync"}, true, 1,
                  "server: --sync takes full, ordered or off, not ''\n"},
        StartCase{"sync_but_no_image", {"--sync=off"}, true, 1,
                  "Server: errore non e' stato passato alcun filesystem\n"},
        StartCase{"unknown_option", {"--fast", "v.img"}, true, 1,
                  "server: unknown option '--fast'\n"},
        // help and the version are asked for as the first argument alone
        StartCase{"help_after_an_option", {"--sync=off", "--help", "v.img"}, true, 1,
                  "server: unknown option '--help'\n"},
        StartCase{"version_after_an_option", {"--sync", "off", "--version"}, true, 1,
                  "server: unknown option '--version'\n"},
        StartCase{"max_body_zero", {"--max-body", "0", "v.img"}, true, 1,
                  "server: --max-body takes a number of bytes from 1 to 4294967295, not '0'\n"},
        StartCase{"max_body_over_32_bits", {"--max-body=4294967296", "v.img"}, true, 1,
                  "server: --max-body takes a number of bytes from 1 to 4294967295, not "
                  "'4294967296'\n"},
        StartCase{"max_body_with_a_unit", {"--max-body", "64M", "v.img"}, true, 1,
                  "server: --max-body takes a number of bytes from 1 to 4294967295, not '64M'\n"},
        StartCase{"frame_timeout_negative", {"--frame-timeout", "-1", "v.img"}, true, 1,
                  "server: --frame-timeout takes a number of seconds from 1 to 2147483, not "
                  "'-1'\n"},
        StartCase{"frame_timeout_fraction", {"--frame-timeout=1.5", "v.img"}, true, 1,
                  "server: --frame-timeout takes a number of seconds from 1 to 2147483, not "
                  "'1.5'\n"},
        StartCase{"idle_timeout_empty", {"--idle-timeout=", "v.img"}, true, 1,
                  "server: --idle-timeout takes a number of seconds from 1 to 2147483, not ''\n"},
        StartCase{"idle_timeout_missing", {"--idle-timeout"}, true, 1,
                  "server: --idle-timeout takes a number of seconds from 1 to 2147483, not ''\n"},
        StartCase{"idle_timeout_too_long", {"--idle-timeout", "2147484", "v.img"}, true, 1,
                  "server: --idle-timeout takes a number of seconds from 1 to 2147483, not "
                  "'2147484'\n"},
        StartCase{"max_bodies_zero", {"--max-bodies=0", "v.img"}, true, 1,
                  "server: --max-bodies takes a number of bytes from 1 to "
                  "18446744073709551615, not '0'\n"},
        StartCase{"max_bodies_over_64_bits", {"--max-bodies", "18446744073709551616", "v.img"},
                  true, 1,
                  "server: --max-bodies takes a number of bytes from 1 to "
                  "18446744073709551615, not '18446744073709551616'\n"},
        StartCase{"max_bodies_missing", {"--max-bodies"}, true, 1,
                  "server: --max-bodies takes a number of bytes from 1 to "
                  "18446744073709551615, not ''\n"},
        StartCase{"option_run_on", {"--max-bodyx=1", "v.img"}, true, 1,
                  "server: unknown option '--max-bodyx=1'\n"}),
    NamedCase{});

// An image the server may not open for writing: its own program, which
// runs (the same for root and for everyone else).
TEST(StartUp, AnImageThatCannotBeOpenedForWriting) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    // The second name is the image argument. Linux refuses to open for writing a program that is
    // being executed, whoever asks, whereas permission bits would not stop root.
    const RunResult r = run({bin("server"), bin("server")}, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "server: " + bin("server") + ": cannot open: Text file busy\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
}

// A folder where the socket file goes cannot be replaced by it: the
// socket made beside it is removed again, and nothing listens.
TEST(StartUp, AFolderInTheSocketsPlace) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("tmp/dvolsock").c_str(), 0755), 0);
    ASSERT_TRUE(make_image(dir.file("v.img"), 128, 16));
    const RunResult r = run({bin("server"), "v.img"}, dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "server: ./tmp/dvolsock: cannot put the socket in place: Is a directory\n");
    EXPECT_EQ(r.out, "");
    // ls -A also lists names that begin with a dot, so a leftover socket would show whatever it
    // was called. The folder itself must still be there.
    EXPECT_EQ(run({"/bin/ls", "-A", "tmp"}, dir.path).out, "dvolsock\n");
}

// Steps that fail on no fault of the user's, made to fail by the preload
// library: one line each, with the step or the image and the reason.
struct FailedStep {
    const char *name;
    // Set to "1" for the run, it makes the one call fail that the case is about.
    const char *variable;  // kill_at.cpp's
    std::string err;
};

class FailingStep : public testing::TestWithParam<FailedStep> {};

TEST_P(FailingStep, SaysWhichAndWhy) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_TRUE(make_image(dir.file("v.img"), 128, 16));
    // Declared outside the block so that the checks can read it after the preload object is gone.
    RunResult r;
    {
        // Lives only as long as the block, so the run of the server must stay inside it.
        const Preload failing(KILL_AT_LIBRARY, {{GetParam().variable, "1"}});
        r = run({bin("server"), "v.img"}, dir.path);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
}

// The lock's message names the image as it was given, the pipe's names the step, as no file is
// involved. The reasons are the system's texts for ENOLCK and EMFILE.
INSTANTIATE_TEST_SUITE_P(
    Server, FailingStep,
    testing::Values(
        FailedStep{"image_lock", "DVOL_FLOCK_FAILS",
                   "server: v.img: cannot lock: No locks available\n"},
        FailedStep{"stop_pipe", "DVOL_PIPE_FAILS",
                   "server: cannot start: pipe: Too many open files\n"}),
    NamedCase{});

// Once it listens, the server says what it serves, how and where, on
// standard error, before anything else; a signal's line follows it.
struct ReadyCase {
    const char *name;
    // Comes before blocks here, while the server's line has them the other way round: 128, 64 is
    // announced as "64 blocks of 128 bytes".
    int block_size;
    uint32_t blocks;
    std::string image;  // as given on the command line
    std::vector<std::string> options;
    // The whole of standard error at that point, with its newline; the signal's line is appended
    // to it for the last check.
    std::string line;
};

class Ready : public testing::TestWithParam<ReadyCase> {};

TEST_P(Ready, SaysWhatItServes) {
    const ReadyCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    // The image sits one folder down, so its path can be spelled in several ways that lead to the
    // same file.
    ASSERT_EQ(mkdir(dir.file("images").c_str(), 0755), 0);
    ASSERT_TRUE(make_image(dir.file("images/v.img"), c.block_size, c.blocks));
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, c.image, "server", c.options));
    EXPECT_EQ(read_file(server.err_file), c.line);
    signal_child(server, SIGTERM);
    // Waiting comes before the second reading: by then the signal's line has been written. A stop
    // by signal ends with status 1, not 0.
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(read_file(server.err_file), c.line + "server: signal 15 detected\n");
    EXPECT_EQ(read_file(server.out_file), "");
}

// The path comes back as typed, "./" and "//" included, and without --sync the mode is full. The
// last case mixes options written with "=" and with a space.
INSTANTIATE_TEST_SUITE_P(
    Server, Ready,
    testing::Values(
        ReadyCase{"default_sync", 128, 64, "images/v.img", {},
                  "server: serving images/v.img (64 blocks of 128 bytes, sync full) on "
                  "./tmp/dvolsock\n"},
        ReadyCase{"ordered", 4096, 1000, "./images/v.img", {"--sync", "ordered"},
                  "server: serving ./images/v.img (1000 blocks of 4096 bytes, sync ordered) on "
                  "./tmp/dvolsock\n"},
        ReadyCase{"off_among_other_options", 1024, 3, "images//v.img",
                  {"--max-body=100", "--sync=off", "--idle-timeout", "5"},
                  "server: serving images//v.img (3 blocks of 1024 bytes, sync off) on "
                  "./tmp/dvolsock\n"}),
    NamedCase{});

TEST(SocketFile, ReplacesAStaleOne) {
    Served s;
    // A plain file, not a socket: nothing can answer on it, so the server has to take the name
    // over.
    write_file(s.sock(), "left behind");
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    // The body's length is given as 2 because the path travels with its ending zero. The reply is
    // the listing of an empty root, proof that the file at this path is now the live server's
    // socket.
    EXPECT_EQ(s.ask(fd, 'L', std::string("/\0", 2)), frame('0', ".\t.."));
}

// One server per folder and per image: a second one in the same folder, or
// on the same image from another folder, stops at once with its message
// and status, touching neither; the first goes on serving.
TEST(OneServer, ASecondOneStopsBeforeTouchingAnything) {
    Served s;
    ASSERT_TRUE(s.start("first"));
    // Read once the first server is up, so that only what the later ones do could make a
    // difference.
    const std::string before = read_file(s.image);

    // This one shares both the folder and the image with the first; the answer on the socket is
    // what it reports, with status 4 and not 3.
    const RunResult here = run({bin("server"), "v.img"}, s.dir.path);
    EXPECT_EQ(here.status, 4);
    EXPECT_EQ(here.err, "server: a server already answers on ./tmp/dvolsock\n");

    TempDir other;
    ASSERT_EQ(mkdir(other.file("tmp").c_str(), 0755), 0);
    // A folder with its own tmp and the image by its full path: the image is now the only thing
    // shared, which gives status 3.
    const RunResult there = run({bin("server"), s.image}, other.path);
    EXPECT_EQ(there.status, 3);
    EXPECT_EQ(there.err, "server: " + s.image + " is held by another server\n");
    EXPECT_FALSE(file_exists(other.file("tmp/dvolsock")));

    EXPECT_EQ(read_file(s.image), before);
    // Neither attempt may have cost the first server its socket file or its service.
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', std::string("/\0", 2)), frame('0', ".\t.."));
}

// A server that stops removes its own socket file only, never one that has
// taken its place.
TEST(SocketFile, AStoppingServerLeavesAnotherOne) {
    Served s;
    ASSERT_TRUE(s.start());
    // The name is freed and given to a plain file while the server runs, so a server that removed
    // its socket by name alone would delete the wrong file.
    ASSERT_EQ(unlink(s.sock().c_str()), 0);
    write_file(s.sock(), "someone else's");
    signal_child(s.servers.at(0), SIGTERM);
    // The file is read only after the server has ended, when any removal would already have
    // happened.
    EXPECT_EQ(wait_child(s.servers.at(0)), 1);
    EXPECT_EQ(read_file(s.sock()), "someone else's");
}

}  // namespace
