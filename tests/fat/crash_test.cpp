// Power cut at every write of every operation that takes a block: what
// lands on the disk before the cut must leave the volume sound (lost space
// allowed), every acknowledged change intact, the interrupted one absent or
// complete, and further changes possible without a block handed out twice;
// repaired, the same image has no lost space left, keeps what it held, and
// takes the same further changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "blocks.h"
#include "crash_volume.h"
#include "sized.h"

namespace {

// Across the whole run, for the figures quoted about the volume.
struct CrashTally {
    uint64_t tried = 0;
    uint64_t damaged = 0;  // the checker found damage
    uint64_t broken = 0;   // a change lost or half done, or a further change refused
    uint64_t repaired = 0; // images whose repair freed lost blocks
    uint64_t freed = 0;    // the blocks those repairs freed
};
CrashTally tally;

class CrashPoints : public testing::TestWithParam<std::tuple<int, OpCase>> {
protected:
    static void TearDownTestSuite() {
        const std::string line =
            std::to_string(tally.tried) + " tried, " + std::to_string(tally.damaged) +
            " damaged, " + std::to_string(tally.broken) + " with a change lost or half done, " +
            std::to_string(tally.repaired) + " repaired of lost space (" +
            std::to_string(tally.freed) + " blocks freed)";
        RecordProperty("crash_points", line);
        printf("crash points: %s\n", line.c_str());
    }
};

TEST_P(CrashPoints, LeaveOnlyLostSpaceAndWholeSteps) {
    const auto &[block_size, c] = GetParam();
    TempDir dir;
    Known known;
    const std::string setup = crash_setup(block_size, &known);
    ASSERT_FALSE(HasFailure());
    const Op op = op_of(c, block_size);
    const std::vector<Known> states = op_states(known, op);

    uint64_t writes = 0;
    {
        MemVolume m(setup);
        ASSERT_NE(m.fs, nullptr);
        ASSERT_EQ(run_op(m.fs, &m.ctrl, op), 0);
        writes = m.mem.writes;
        ASSERT_GT(writes, 0u);
        const Verdict v = judge(m.mem.bytes, states, block_size, op, dir);
        ASSERT_EQ(v.state, int(states.size()) - 1) << v.other;
        ASSERT_EQ(v.damage, "");
    }

    int last_state = 0;
    for (uint64_t k = 1; k <= writes; k++) {
        // the torn write lands between the whole writes k - 1 and k
        for (const bool torn : {true, false}) {
            MemVolume m(setup);
            ASSERT_NE(m.fs, nullptr);
            m.mem.cut_after = m.mem.writes + k;
            m.mem.torn = torn;
            run_op(m.fs, &m.ctrl, op);  // the process died: what it heard does not matter

            const Verdict v = judge(m.mem.bytes, states, block_size, op, dir);
            const std::string where = std::string(c.name) + ", block size " +
                                      std::to_string(block_size) + ", power cut after write " +
                                      std::to_string(k) + " of " + std::to_string(writes) +
                                      (torn ? " (that write torn)" : " (whole)");
            tally.tried++;
            if (!v.damage.empty()) tally.damaged++;
            if (!v.other.empty()) tally.broken++;
            if (v.freed > 0) tally.repaired++;
            tally.freed += v.freed;
            EXPECT_EQ(v.damage, "") << where;
            EXPECT_EQ(v.other, "") << where;
            if (v.state < 0) continue;
            // a later cut never shows less of the operation
            EXPECT_GE(v.state, last_state) << where;
            last_state = v.state;
            if (k == writes && !torn) {
                EXPECT_EQ(v.state, int(states.size()) - 1) << where << ": every write landed";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, CrashPoints,
                         testing::Combine(testing::ValuesIn(kBlockSizes), testing::ValuesIn(crash_ops)),
                         SizedCase{});

}  // namespace
