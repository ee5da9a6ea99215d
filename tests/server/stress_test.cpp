// Sixty-four clients at once against a real server whose volume fills up
// part way through the run: what each client was told is what the image
// holds, and dvol_fsck finds it sound.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "audit.h"
#include "stage.h"
#include "swarm.h"

namespace {

TEST(Stress, SixtyFourClientsFillTheVolume) {
    Stage st;
    ASSERT_TRUE(stage_image(&st, kSwarmBlocks, kSwarmBlockSize));
    ASSERT_TRUE(stage_start(&st));
    Swarm s;
    s.plan.sock = st.sock();
    ASSERT_TRUE(make_shared(s.plan));
    start_swarm(&s);
    end_swarm(&s);
    for (const ClientRecord &c : s.clients) {
        EXPECT_FALSE(c.cut) << "client " << c.id << " lost its connection";
        EXPECT_GE(c.served, s.plan.requests) << "client " << c.id;
        for (const std::string &w : c.wrong) ADD_FAILURE() << w;
    }

    signal_child(st.server, SIGTERM);
    EXPECT_EQ(stage_wait(&st, 30), 1);
    const std::string err = server_said(st.server);
    EXPECT_NE(err.find("Error No More Space on Device \n"), std::string::npos)
        << "the volume never filled up";
    const std::string line = "server: signal 15 detected\n";
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), line.size())), line);
    // the first append refused for lack of space comes part way through
    EXPECT_GT(s.first_refusal.load(), swarm_served(s) / 10);
    EXPECT_LT(s.first_refusal.load(), swarm_served(s) * 9 / 10);

    const AuditFigures f = audit_image(st.image, s, Unanswered::absent);
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(expect_fsck(st.dir.path, "v.img", f, false), 0);
    printf("stress: %d clients, %d requests served, %d appends acknowledged, %d acknowledged "
           "writes lost; the volume was full from request %d on; %d directories, %d files, "
           "%llu bytes\n",
           s.plan.clients, swarm_served(s), f.acked_appends, f.lost, s.first_refusal.load(),
           f.directories, f.files, static_cast<unsigned long long>(f.bytes));
}

}  // namespace
