// A mount started outside the server's folder reaches the server that
// DVOL_DIR names, as the tools do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mount_env.h"
#include "named.h"

namespace {

struct Naming {
    const char *name;
    bool relative;  // from the mount's working directory, beside the server's
};

class MountFolder : public testing::TestWithParam<Naming> {};

TEST_P(MountFolder, AMountStartedElsewhereServesTheVolumeDvolDirNames) {
    SKIP_WITHOUT_FUSE();
    TempDir elsewhere;  // outlives the environment, which undoes the mount
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(env.tool("dvol_mkfile", {"/f"}).status, 0);
    ASSERT_EQ(env.tool("dvol_append", {"/f", "hello"}).status, 0);
    const std::string base = env.dir.path.substr(env.dir.path.rfind('/') + 1);
    const std::string dvol_dir = GetParam().relative ? "../" + base : env.dir.path;
    const std::string point = elsewhere.file("mnt");
    ASSERT_EQ(mkdir(point.c_str(), 0755), 0);
    Child c = start({"/usr/bin/env", "DVOL_DIR=" + dvol_dir, bin("dvol_mount"), "-f", point},
                    elsewhere.path, "mount_elsewhere");
    while (!is_mount_point(point)) {
        int status = -1;
        ASSERT_FALSE(child_ended(c, &status))
            << "dvol_mount ended with status " << status << ": " << read_file(c.err_file);
        usleep(2000);
    }
    env.mounts.push_back(c);
    env.points.push_back(point);
    EXPECT_EQ(read_file(point + "/f"), "hello");
    EXPECT_EQ(env.unmount(point), 0);
    EXPECT_EQ(read_file(c.err_file), "");
}

INSTANTIATE_TEST_SUITE_P(DvolDir, MountFolder,
                         testing::Values(Naming{"absolute", false}, Naming{"relative", true}),
                         NamedCase{});

}  // namespace
