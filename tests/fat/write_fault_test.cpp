// A disk whose writes fail from some write on, at every write of every
// operation that takes a block: the operation reports a result code, the
// image holds exactly the steps acknowledged before, sound (lost space
// allowed), and further changes succeed both after a new mount and on the
// same mount once the disk works again (as the server goes on serving).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "blocks.h"
#include "crash_volume.h"
#include "sized.h"

namespace {

uint64_t failures_tried = 0;

class WriteFaults : public testing::TestWithParam<std::tuple<int, OpCase>> {
protected:
    static void TearDownTestSuite() {
        const std::string line = std::to_string(failures_tried) + " tried";
        RecordProperty("write_failures", line);
        printf("injected write failures: %s\n", line.c_str());
    }
};

TEST_P(WriteFaults, GiveACodeAndLeaveTheAcknowledgedStepsSound) {
    const auto &[block_size, c] = GetParam();
    TempDir dir;
    Known known;
    const std::string setup = crash_setup(block_size, &known);
    ASSERT_FALSE(HasFailure());
    const Op op = op_of(c, block_size);
    const std::vector<Known> states = op_states(known, op);

    uint64_t writes = 0;
    {
        MemVolume v(setup);
        ASSERT_NE(v.fs, nullptr);
        ASSERT_EQ(run_op(v.fs, &v.ctrl, op), 0);
        writes = v.mem.writes;
    }
    ASSERT_GT(writes, 0u);

    for (uint64_t n = 1; n <= writes; n++) {
        const std::string where = std::string(c.name) + ", block size " +
                                  std::to_string(block_size) + ", writes failing from write " +
                                  std::to_string(n) + " of " + std::to_string(writes);
        failures_tried++;
        MemVolume v(setup);
        ASSERT_NE(v.fs, nullptr);
        v.mem.fail_from = v.mem.writes + n;
        int acked = 0;
        const int r = run_op(v.fs, &v.ctrl, op, &acked);
        EXPECT_TRUE(r <= ESYS && r >= EBADARG) << where << ": gives " << r;

        // a new mount: the failed step left nothing visible
        const Verdict fresh = judge(v.mem.bytes, states, block_size, op, dir);
        EXPECT_EQ(fresh.damage, "") << where;
        EXPECT_EQ(fresh.other, "") << where;
        EXPECT_EQ(fresh.state, acked) << where;

        // the same mount, the disk healed: its FAT copy must still agree
        // with the disk about which blocks are free
        v.mem.fail_from = NO_FAULT;
        Known known_after = states[size_t(acked)];
        const Verdict same = carry_on(&v, block_size, op, &known_after, dir);
        EXPECT_EQ(same.damage, "") << where << ", same mount";
        EXPECT_EQ(same.other, "") << where << ", same mount";
    }
}

INSTANTIATE_TEST_SUITE_P(Ops, WriteFaults,
                         testing::Combine(testing::ValuesIn(kBlockSizes), testing::ValuesIn(crash_ops)),
                         SizedCase{});

}  // namespace
