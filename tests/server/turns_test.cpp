// The volume's turns, without a volume: calls from many threads never
// overlap, each caller gets its own call's result, a thread's calls run in
// the order it made them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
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

}  // namespace
