// The volume's turns, without a volume: calls from many threads never
// overlap, each caller gets its own call's result, a thread's calls run in
// the order it made them, and a change learns that its flush failed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "server.h"
#include "turns.h"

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
                auto call = [&] {
                    if (inside.fetch_add(1) != 0) overlaps++;
                    ran.emplace_back(t, i);
                    inside.fetch_sub(1);
                    return t * kCalls + i;
                };
                if (on_volume(call, i % 2 == 0).result != t * kCalls + i) wrong[t]++;
            }
        });
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
    ASSERT_EQ(ran.size(), size_t{kThreads} * kCalls);
    std::vector<int> next(kThreads, 0);
    for (const auto &[t, i] : ran) ASSERT_EQ(i, next[t]++) << "thread " << t;
}

TEST(Turns, AChangeLearnsThatItsFlushFailed) {
    FILE *full = fopen("/dev/full", "w");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    FILE *const served = std::exchange(fs, full);
    auto write_one = [] { return fputc('x', fs) == 'x' ? 7 : -1; };
    const volume_outcome read_only = on_volume(write_one, false);
    const volume_outcome change = on_volume(write_one, true);
    const volume_outcome after = on_volume(write_one, false);
    fs = served;
    fclose(full);
    EXPECT_EQ(read_only.result, 7);
    EXPECT_FALSE(read_only.unflushed);
    EXPECT_EQ(change.result, 7);
    EXPECT_TRUE(change.unflushed);  // both bytes went to a full device
    EXPECT_EQ(after.result, 7);
    EXPECT_FALSE(after.unflushed);
}

}  // namespace
