// How the server refuses to start: the exact message and exit status of
// each step, and a socket file that is already there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "named.h"
#include "peer.h"

namespace {

struct StartCase {
    const char *name;
    std::vector<std::string> args;  // after the program, relative to the folder
    bool with_tmp;
    int status;
    std::string err;
};

class StartUp : public testing::TestWithParam<StartCase> {};

TEST_P(StartUp, RefusesWithItsMessageAndStatus) {
    const StartCase &c = GetParam();
    TempDir dir;
    if (c.with_tmp) {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    }
    ASSERT_TRUE(make_image(dir.file("v.img"), 128, 16));
    ASSERT_EQ(mkdir(dir.file("adir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("v.img", dir.file("link.img").c_str()), 0);
    write_file(dir.file("short.img"), std::string("F\0\0\0\x80", 5));

    std::vector<std::string> argv = {bin("server")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
}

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
        StartCase{"missing_file", {"nothing.img"}, true, 1, ""},
        StartCase{"too_short_image", {"short.img"}, true, 253, "Error Reading Fat Control Data \n"},
        StartCase{"no_tmp_folder", {"v.img"}, false, 255, ""}),
    NamedCase{});

TEST(SocketFile, ReplacesAStaleOne) {
    Served s;
    write_file(s.sock(), "left behind");
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'L', std::string("/\0", 2)), frame('0', ".\t.."));
}

// The newer server takes the socket file over: a new client reaches it,
// and the older one hears nothing of the request.
TEST(SocketFile, TakesOverTheOneOfARunningServer) {
    Served s;
    ASSERT_TRUE(s.start("first"));
    ASSERT_TRUE(s.start("second"));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'D', std::string("/\0", 2)), frame('E'));
    EXPECT_EQ(s.err(1), "Error File/Directory Already Exists \n");
    EXPECT_EQ(s.err(0), "");
}

}  // namespace
