// The notices of one line of changes, over a volume in memory and a
// watcher on a socket pair: several changes in one line are told in one
// message, in the order they took effect, with the ids a look gives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "memimage.h"
#include "protocol.h"
#include "tavcom.h"
#include "turns.h"
#include "volume.h"
#include "watch.h"

// The pair's sends never wait: the channel's pause is never taken.
void tavcom_pause(unsigned) {}

namespace {

class WatchedLine : public ::testing::Test {
protected:
    void SetUp() override {
        const fat_device dev = mem_device(&mem);
        ASSERT_EQ(fat_format(&dev, 128, 32), 0);
        volume_use(mem_device(&mem), SYNC_FULL);
        ASSERT_EQ(volume_mount(), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        message_t zero{.type = '0', .length = 0, .buffer = nullptr};
        ASSERT_EQ(watch_open(ends[0], &zero, &w), WATCH_OPEN);
        message_t got{};
        ASSERT_EQ(receiveMessage(ends[1], &got), 5);
        EXPECT_EQ(got.type, '0');
    }
    void TearDown() override {
        watch_close(&w);
        close(ends[0]);
        close(ends[1]);
        volume_release();
    }
    // What path names now, by a look.
    fat_node node_of(const char *path) {
        fat_node n{};
        auto call = [&](const fat_device *dev, fat_ctrl *ctrl) { return fat_stat(dev, ctrl, path, &n); };
        EXPECT_EQ(on_volume(call, VOLUME_LOOKS).result, 0) << path;
        return n;
    }

    MemImage mem;
    int ends[2] = {-1, -1};
    watcher w{};
};

TEST_F(WatchedLine, ChangesOfOneLineAreToldInOneMessageInTheirOrder) {
    std::atomic<bool> returned{false};
    // one call of the line making three changes, as three requests that
    // arrived together would
    std::thread line([&] {
        auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
            int r = noted_change(dev, ctrl, "/d", 0, [&] { return fat_mkdir(dev, ctrl, "/d"); });
            r |= noted_change(dev, ctrl, "/d/f", 0, [&] { return fat_open(dev, ctrl, "/d/f"); });
            r |= noted_change(dev, ctrl, "/d/f", 0,
                              [&] { return fat_write(dev, ctrl, "/d/f", "abc", 3); });
            return r;
        };
        EXPECT_EQ(on_volume(call, VOLUME_CHANGES).result, 0);
        returned = true;
    });
    message_t got{};
    ASSERT_GT(receiveMessage(ends[1], &got), 0);
    std::vector<notice> told;
    ASSERT_EQ(parse_notices(&got, &told), REQ_OK);
    free(got.buffer);
    // what the watcher's worker does on its "n" (the line's caller may
    // have stopped waiting already, should this thread have been held up
    // past the bound: the socket tests see the wait itself)
    watch_acked(&w);
    line.join();
    EXPECT_TRUE(returned.load());
    const fat_node root = node_of("/"), d = node_of("/d"), f = node_of("/d/f");
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0].kind, NOTICE_NAMED);
    EXPECT_EQ(told[0].id, root.dir_id);
    EXPECT_EQ(told[0].value, STAT_DIR);
    EXPECT_EQ(told[0].child, d.dir_id);
    EXPECT_EQ(told[0].name, "d");
    EXPECT_EQ(told[1].kind, NOTICE_NAMED);
    EXPECT_EQ(told[1].id, d.dir_id);
    EXPECT_EQ(told[1].value, STAT_FILE);
    EXPECT_EQ(told[1].child, f.file_id);
    EXPECT_EQ(told[1].name, "f");
    EXPECT_EQ(told[2].kind, NOTICE_GREW);
    EXPECT_EQ(told[2].id, f.file_id);
    EXPECT_EQ(told[2].value, 3u);
    EXPECT_EQ(told[2].child, 0u);
    EXPECT_EQ(told[2].name, "");
}

// A line that only looks, or whose changes were all refused, tells
// nothing.
TEST_F(WatchedLine, ALineThatChangedNothingTellsNothing) {
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return noted_change(dev, ctrl, "/no/d", 0, [&] { return fat_mkdir(dev, ctrl, "/no/d"); });
    };
    EXPECT_EQ(on_volume(call, VOLUME_CHANGES).result, ENSFD);
    auto look = [&](const fat_device *, fat_ctrl *) { return 0; };
    EXPECT_EQ(on_volume(look, VOLUME_LEARNS).result, 0);
    char byte = 0;
    EXPECT_EQ(recv(ends[1], &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
