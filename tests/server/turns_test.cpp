// The volume's turns, without a volume: calls from many threads never
// overlap, each caller gets its own call's result, a thread's calls run in
// the order it made them, and a change learns that its line failed to
// reach the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server.h"
#include "turns.h"
#include "volume.h"

// Nothing here goes over a socket (no watcher is told): the channel's
// pause is never taken.
void tavcom_pause(unsigned) {}

namespace {

TEST(Turns, CallsNeverOverlapAndEachCallerGetsItsOwnResult) {
    constexpr int kThreads = 16;
    constexpr int kCalls = 2000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::pair<int, int>> ran;  // written only inside calls
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                auto call = [&](const fat_device *, fat_ctrl *) {
                    if (inside.fetch_add(1) != 0) overlaps++;
                    ran.emplace_back(t, i);
                    inside.fetch_sub(1);
                    return t * kCalls + i;
                };
                if (on_volume(call, VOLUME_CHANGES).result != t * kCalls + i) wrong[t]++;
            }
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    ASSERT_EQ(ran.size(), size_t{kThreads} * kCalls);
    std::vector<int> next(kThreads, 0);
    for (const auto &[t, i] : ran) ASSERT_EQ(i, next[t]++) << "thread " << t;
}

// Looks run side by side: a look that waits for a second look to be inside
// too comes back (were they one at a time, it would wait for good and the
// test's time-out would fail it); and no look is ever inside beside a
// change.
TEST(Turns, LooksRunSideBySideButNeverBesideAChange) {
    std::atomic<int> looks{0}, changes{0}, wrong{0}, arrived{0};
    auto look_waiting_for_another = [&](const fat_device *, fat_ctrl *) {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
        return 1;
    };
    int a = 0, b = 0;
    std::thread first([&] { a = on_volume(look_waiting_for_another, VOLUME_LOOKS).result; });
    std::thread second([&] { b = on_volume(look_waiting_for_another, VOLUME_LOOKS).result; });
    first.join();
    second.join();
    EXPECT_EQ(a + b, 2);

    constexpr int kThreads = 8, kCalls = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; i++) {
                if ((i + t) % 3 == 0) {
                    auto change = [&](const fat_device *, fat_ctrl *) {
                        if (changes.fetch_add(1) != 0 || looks.load() != 0) wrong++;
                        changes.fetch_sub(1);
                        return 0;
                    };
                    on_volume(change, VOLUME_CHANGES);
                } else {
                    auto look = [&](const fat_device *, fat_ctrl *) {
                        looks.fetch_add(1);
                        if (changes.load() != 0) wrong++;
                        looks.fetch_sub(1);
                        return 0;
                    };
                    on_volume(look, VOLUME_LOOKS);
                }
            }
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A change whose visible write is held until its line ends, over an image
// that refuses every write: the change's own call succeeds, and yet it
// must not be acknowledged; calls after it are not touched by it.
TEST(Turns, AChangeLearnsThatItsLineFailedToReachTheDisk) {
    const int full = open("/dev/full", O_RDWR | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    volume_use(fat_device_fd(full), SYNC_FULL);
    auto visible_write = [](const fat_device *dev, fat_ctrl *) {
        // the ends of the change's first two steps, then its visible write
        const bool held = device_sync(dev) && device_sync(dev) && device_write(dev, "x", 1, 0);
        return held ? 7 : -1;
    };
    auto look = [](const fat_device *, fat_ctrl *) { return 8; };
    const volume_outcome change = on_volume(visible_write, VOLUME_CHANGES);
    const volume_outcome after = on_volume(look, VOLUME_LOOKS);
    volume_release();
    close(full);
    EXPECT_EQ(change.result, 7);
    EXPECT_TRUE(change.unsynced);  // the held write went to a full device
    EXPECT_EQ(after.result, 8);
    EXPECT_FALSE(after.unsynced);
}

// A look that needs nothing new runs beside the others, where the volume
// may remember nothing; one that would learn runs in the line, where it
// may, and returns its own result either way.
TEST(Turns, ALookThatWouldLearnRunsInTheLine) {
    volume_use(fat_device{}, SYNC_OFF);  // between lines, only looks run
    auto looking_only = [](const fat_device *, fat_ctrl *ctrl) { return int(ctrl->looking_only); };
    for (const bool ready : {true, false}) {
        bool learning = false;
        auto look = [&](const fat_device *, fat_ctrl *ctrl) {
            learning = !ctrl->looking_only;
            return 7;
        };
        auto is_ready = [&](const fat_device *, fat_ctrl *) { return int(ready); };
        const volume_outcome o = on_volume_look(call_of(look), call_of(is_ready));
        EXPECT_EQ(o.result, 7);
        EXPECT_EQ(learning, !ready) << (ready ? "ready" : "would learn");
        EXPECT_EQ(on_volume(looking_only, VOLUME_LOOKS).result, 1)
            << "the line leaves the volume to the looks again";
    }
    volume_release();
}

}  // namespace
