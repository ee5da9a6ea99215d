// fsync through the mount reaches the disk: it asks the server for a sync
// ("Y") whatever the server's mode, and a sync that fails is an I/O error
// for the program that asked, never a success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "mount_env.h"
#include "preload.h"

namespace {

// A server that leaves its changes to the page cache, its calls on the
// image logged and, when syncs_fail, every sync failing.
bool start_unsynced(MountEnv &env, bool syncs_fail) {
    std::vector<std::pair<std::string, std::string>> vars = {{"DVOL_CALL_LOG", env.file("calls")}};
    if (syncs_fail) vars.emplace_back("DVOL_SYNC_FAILS", "1");
    const Preload logged(KILL_AT_LIBRARY, vars);
    return env.start_server({"--sync", "off"});
}

std::string syncs_in(const MountEnv &env) {
    std::string s = read_file(env.file("calls"));
    s.erase(std::remove(s.begin(), s.end(), 'w'), s.end());
    return s;
}

TEST(MountSync, FsyncOfAFileAndADirectoryAsksTheServer) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(start_unsynced(env, false));
    ASSERT_NE(env.mount("mnt"), "");
    RunResult r = env.sh("printf hello > mnt/f");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(syncs_in(env), "");  // --sync off: the change alone syncs nothing
    r = env.sh("sync mnt/f");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(syncs_in(env), "s");
    r = env.sh("sync mnt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(syncs_in(env), "ss");
}

TEST(MountSync, AFailedSyncIsAnIoError) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(start_unsynced(env, true));
    ASSERT_NE(env.mount("mnt"), "");
    ASSERT_EQ(env.sh("printf hello > mnt/f").status, 0);
    const RunResult r = env.sh("sync mnt/f");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sync: error syncing 'mnt/f': Input/output error\n");
}

}  // namespace
