// An image shorter than its header says, as the server sees it: refused at
// start, in one line, with the status of an unreadable header, before any
// socket is made; the checker calls the same image damaged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <string>

#include "base.h"
#include "image.h"
#include "process.h"
#include "tempdir.h"

namespace {

struct Cut {
    const char *name;
    size_t length;  // of the base image's 2124 bytes
};

const Cut cuts[] = {
    {"OneByte", 2123},
    {"OneBlock", 1996},
    // ends inside the root's block: the FAT is whole, block 0 is not
    {"InsideTheRoot", 150},
};

class ServerShortImage : public ::testing::TestWithParam<Cut> {};

TEST_P(ServerShortImage, RefusedAtStart) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    img.resize(GetParam().length);
    write_file(path, img);

    const RunResult r = run({bin("server"), "v.img"}, dir.path);
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "server: v.img is " + std::to_string(GetParam().length) +
                         " bytes, shorter than its header's 2124 bytes\n");
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
    EXPECT_EQ(read_file(path), img) << "the refused start changed the image";
    EXPECT_EQ(run({bin("dvol_fsck"), "v.img"}, dir.path).status, 1);
}

INSTANTIATE_TEST_SUITE_P(Images, ServerShortImage, ::testing::ValuesIn(cuts),
                         [](const auto &i) { return std::string(i.param.name); });

// The image as long as its header says, or longer, is served as before.
TEST(ServerLongImage, StartsAsBefore) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    write_file(path, read_file(path) + "x");
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
    signal_child(server, SIGINT);
    EXPECT_EQ(wait_child(server), 1);
}

}  // namespace
