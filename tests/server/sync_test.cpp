// What each sync mode does to the image around one change, seen from the
// server's own calls (a preloaded library logs each pwrite "w" and each
// fdatasync "s"): in full and ordered mode the writes of a change's first
// step, a sync, its visible write, a sync before the reply; in off mode no
// sync at all; a "Y" syncs in every mode. A sync that fails refuses the
// change it belongs to, and a "Y", with the server saying so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "le32.h"
#include "named.h"
#include "records.h"
#include "peer.h"
#include "preload.h"

namespace {

const std::string ROOT_DIR("/x\0", 3);

// The server in s with the preload's variables set for it alone.
bool start_logged(Served &s, const std::vector<std::string> &options, bool syncs_fail) {
    std::vector<std::pair<std::string, std::string>> vars = {{"DVOL_CALL_LOG", s.dir.file("calls")}};
    if (syncs_fail) vars.emplace_back("DVOL_SYNC_FAILS", "1");
    const Preload logged(KILL_AT_LIBRARY, vars);
    return s.start("server", options);
}

std::string calls(const Served &s) {
    return file_exists(s.dir.file("calls")) ? read_file(s.dir.file("calls")) : "";
}

struct ModeCase {
    const char *name;
    std::vector<std::string> options;
    std::string mkdir_calls;  // a new directory in a root with room
    std::string sync_calls;   // a "Y" after it
};

class SyncMode : public testing::TestWithParam<ModeCase> {};

TEST_P(SyncMode, PutsItsBarriersAroundAChange) {
    const ModeCase &c = GetParam();
    Served s;
    ASSERT_TRUE(start_logged(s, c.options, false));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'D', ROOT_DIR), frame('0'));
    // the new directory's "." and "..", its entry, its block in the FAT;
    // then the root's "." len that makes it visible
    EXPECT_EQ(calls(s), c.mkdir_calls);
    EXPECT_EQ(s.ask(fd, 'Y', ""), frame('0'));
    EXPECT_EQ(calls(s), c.mkdir_calls + c.sync_calls);
    EXPECT_EQ(s.ask(fd, 'L', std::string("/\0", 2)), frame('0', ".\t..\tx"));
    EXPECT_EQ(s.err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Server, SyncMode,
    testing::Values(ModeCase{"full_by_default", {}, "wwwwsws", "s"},
                    ModeCase{"full", {"--sync", "full"}, "wwwwsws", "s"},
                    ModeCase{"ordered", {"--sync=ordered"}, "wwwwsws", "s"},
                    ModeCase{"off", {"--sync", "off"}, "wwwww", "s"}),
    NamedCase{});

// Every sync fails: the change is refused although its own writes went,
// the FAT copy follows the image again, and a "Y" is refused with the code.
TEST(SyncFailure, RefusesTheChangeAndTheSync) {
    Served s;
    ASSERT_TRUE(start_logged(s, {}, true));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'D', ROOT_DIR), frame('E'));
    EXPECT_EQ(s.ask(fd, 'Y', ""), frame('E', le32(uint32_t(EWFCD))));
    const std::string failed = "server: the image could not be made durable: Input/output error\n";
    EXPECT_EQ(s.err_after(2 * failed.size()), failed + failed);
}

// A line whose changes fail to reach the disk leaves what the image holds
// unknown: every watcher's stream ends with one "O", no notice.
TEST(SyncFailure, EndsEveryWatchersStream) {
    Served s;
    ASSERT_TRUE(start_logged(s, {}, true));
    const int w = s.connect();
    ASSERT_GE(w, 0);
    EXPECT_EQ(s.ask(w, 'N', ""), frame('0'));
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(s.ask(fd, 'D', ROOT_DIR), frame('E'));
    EXPECT_EQ(read_frame(w), frame('O'));
    EXPECT_EQ(read_frame(w), "");  // closed
    const std::string failed = "server: the image could not be made durable: Input/output error\n";
    EXPECT_EQ(s.err_after(failed.size()), failed);
}

}  // namespace
