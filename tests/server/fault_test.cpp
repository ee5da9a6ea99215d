// Faults the server must survive: a client dying in the middle of a
// message, SIGTERM in the middle of a busy run, and SIGKILL at any moment
// followed by a restart on the same image.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <random>

#include "audit.h"
#include "named.h"
#include "preload.h"
#include "stage.h"
#include "swarm.h"
#include "timed_peer.h"
#include "wire.h"

namespace {

constexpr int kDeadline = 30;  // seconds for any one wait on the server

// A client process that connects, sends bytes and is killed while it waits
// for more of its own: the server sees its connection end with the message
// cut where bytes end. False when the client could not get that far.
bool client_dies_after(const std::string &sock, const std::string &bytes) {
    const int fd = connect_within(sock, kDeadline);
    int sent[2];
    if (fd < 0 || pipe(sent) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {  // only calls that are safe after fork
        const bool ok = send_all(fd, bytes);
        const char done = ok ? 1 : 0;
        if (write(sent[1], &done, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(fd);  // the dying client holds the connection's only end
    close(sent[1]);
    char done = 0;
    struct pollfd p = {.fd = sent[0], .events = POLLIN, .revents = 0};
    const bool told = poll(&p, 1, kDeadline * 1000) == 1 && read(sent[0], &done, 1) == 1;
    close(sent[0]);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return pid > 0 && told && done == 1;
}

std::string ask(int fd, const std::string &request) {
    std::string reply;
    exchange(fd, request, &reply);
    return reply;
}

struct Cut {
    const char *name;
    std::string sent;  // the start of a message, never all of it
};

const std::string W_HELLO = write_message("/f", "hello");

class MidMessage : public testing::TestWithParam<Cut> {};

// The dying client's request is never carried out; clients connected
// before it and after it are served; the server still stops in order.
TEST_P(MidMessage, ClientDyingCostsOnlyItsOwnConnection) {
    Stage st;
    ASSERT_TRUE(stage_image(&st, 64, 128));
    ASSERT_TRUE(stage_start(&st));
    const int before = connect_within(st.sock(), kDeadline);
    ASSERT_GE(before, 0);
    ASSERT_EQ(ask(before, path_message('F', "/f")), frame('0'));
    ASSERT_EQ(ask(before, write_message("/f", "ab")), frame('0'));

    ASSERT_TRUE(client_dies_after(st.sock(), GetParam().sent));

    const int after = connect_within(st.sock(), kDeadline);
    ASSERT_GE(after, 0);
    EXPECT_EQ(ask(after, write_message("/f", "cd")), frame('0'));
    EXPECT_EQ(ask(after, read_message("/f", 0, 100)), frame('0', "abcd"));
    EXPECT_EQ(ask(before, read_message("/f", 0, 100)), frame('0', "abcd"));
    EXPECT_EQ(ask(before, path_message('L', "/")), frame('0', ".\t..\tf"));
    close(after);
    close(before);

    signal_child(st.server, SIGTERM);
    EXPECT_EQ(stage_wait(&st, kDeadline), 1);
    EXPECT_EQ(server_said(st.server), "server: signal 15 detected\n");
}

INSTANTIATE_TEST_SUITE_P(
    Server, MidMessage,
    testing::Values(Cut{"type_byte_only", W_HELLO.substr(0, 1)},
                    Cut{"half_a_length", W_HELLO.substr(0, 3)},
                    Cut{"head_and_half_a_body", W_HELLO.substr(0, 5 + (W_HELLO.size() - 5) / 2)},
                    Cut{"all_but_the_last_byte", W_HELLO.substr(0, W_HELLO.size() - 1)}),
    NamedCase{});

// Starts the server that kills itself at its crash point number `at`
// (kill_at.cpp); the environment for that is the server's alone. A server
// built with AddressSanitizer would refuse a library loaded before its own.
bool start_doomed(Stage *st, long at) {
    const Preload kill(KILL_AT_LIBRARY, {{"DVOL_KILL_AT", std::to_string(at)}});
    return stage_start(st);
}

// A stage with the swarm's volume, a server (one that kills itself at
// crash point kill_at, unless that is 0) and the shared files.
bool begin_run(Stage *st, Swarm *s, uint32_t seed, long kill_at = 0) {
    if (!stage_image(st, kSwarmBlocks, kSwarmBlockSize)) return false;
    if (!(kill_at > 0 ? start_doomed(st, kill_at) : stage_start(st))) return false;
    s->plan.sock = st->sock();
    s->plan.seed = seed;
    return make_shared(s->plan);
}

int planned(const Swarm &s) { return s.plan.clients * s.plan.requests; }

// SIGTERM a third of the way through: each connection in service is
// answered the request it had begun to send and is then closed, no
// connection is taken into service after it, and the server ends with 1
// without waiting for the clients to leave. A request without a reply was
// never carried out and changed nothing.
TEST(Fault, SigtermInTheMiddleOfTheRun) {
    Stage st;
    Swarm s;
    ASSERT_TRUE(begin_run(&st, &s, 7));
    start_swarm(&s);
    EXPECT_TRUE(swarm_reached(&s, planned(s) / 3));

    signal_child(st.server, SIGTERM);
    const std::string line = "server: signal 15 detected\n";
    EXPECT_TRUE(stage_said(&st, line, kDeadline));
    s.mark = true;
    const int late = connect_within(st.sock(), 5);  // may fail: the listen queue is full
    if (late >= 0) {
        EXPECT_TRUE(send_all(late, path_message('D', "/late")));
    }
    end_swarm(&s);
    EXPECT_EQ(stage_wait(&st, kDeadline), 1);
    if (late >= 0) {
        EXPECT_EQ(read_frame(late), "");  // dropped with the listening socket
        close(late);
    }

    // once the signal is in effect a client is answered at most the one
    // request that its connection had begun to send
    int after_signal = 0;
    for (const ClientRecord &c : s.clients) {
        after_signal += c.served_after_mark;
        EXPECT_LE(c.served_after_mark, 1) << "client " << c.id << " served on after the signal";
        for (const std::string &w : c.wrong) ADD_FAILURE() << w;
    }
    const std::string err = server_said(st.server);
    EXPECT_EQ(err.find(line), err.rfind(line));

    const AuditFigures f = audit_image(st.image, s, Unanswered::absent);  // no /late either
    EXPECT_EQ(f.lost, 0);
    EXPECT_EQ(expect_fsck(st.dir.path, "v.img", f, false), 0);
    printf("sigterm: %d requests served (%d after the signal), %d clients turned away, %d "
           "appends acknowledged, %d acknowledged writes lost\n",
           swarm_served(s), after_signal, swarm_cut(s), f.acked_appends, f.lost);
}

// How the server is killed: by the test at some moment of the run, or by
// itself at its Nth call that hands the image stream's writes on to the
// file (kill_at.cpp), which lands in the middle of a change for certain.
struct Kill {
    const char *name;
    uint32_t seed;
    bool inside_a_write;
};

class KilledMidRun : public testing::TestWithParam<Kill> {};

// SIGKILL at a moment drawn from the seed, then a restart on the same
// image: it mounts and serves, every acknowledged change is there (the
// request in flight at the kill whole or not at all), and dvol_fsck finds
// nothing worse than lost space.
TEST_P(KilledMidRun, RestartKeepsEveryAcknowledgedChange) {
    const Kill &k = GetParam();
    std::mt19937 moment(k.seed);
    // a run passes some 21000 crash points, nearly all of them before the
    // volume is full
    const long call = 1 + long(moment() % 16000);
    Stage st;
    Swarm s;
    ASSERT_TRUE(begin_run(&st, &s, k.seed, k.inside_a_write ? call : 0));
    const int at = planned(s) / 20 + int(moment() % uint32_t(planned(s) * 3 / 4));
    start_swarm(&s);
    if (!k.inside_a_write) {
        EXPECT_TRUE(swarm_reached(&s, at));
        signal_child(st.server, SIGKILL);
    }
    end_swarm(&s);
    if (k.inside_a_write && swarm_cut(s) == 0) {
        ADD_FAILURE() << "the run ended before crash point " << call;
        signal_child(st.server, SIGKILL);
    }
    EXPECT_EQ(stage_wait(&st, kDeadline), 128 + SIGKILL);
    for (const ClientRecord &c : s.clients)
        for (const std::string &w : c.wrong) ADD_FAILURE() << w;

    ASSERT_TRUE(stage_start(&st, "restarted"));
    const int fd = connect_within(st.sock(), kDeadline);
    ASSERT_GE(fd, 0);
    const std::string root = ask(fd, path_message('L', "/"));
    const std::string shared = ".\t..\ts0\ts1\ts2\ts3";
    EXPECT_TRUE(whole_frame(root) && root[0] == '0' && root.compare(5, shared.size(), shared) == 0)
        << root;
    close(fd);
    signal_child(st.server, SIGTERM);
    EXPECT_EQ(stage_wait(&st, kDeadline), 1);

    const AuditFigures f = audit_image(st.image, s, Unanswered::either);
    EXPECT_EQ(f.lost, 0);
    const int lost_blocks = expect_fsck(st.dir.path, "v.img", f, true);
    const std::string when =
        k.inside_a_write ? "at crash point " + std::to_string(call) + ", " : "";
    printf("sigkill %s: killed %safter %d requests, %d in flight (%d of them carried out); "
           "%d appends acknowledged, %d acknowledged writes lost, %d blocks lost; restarted "
           "and served: %s\n",
           k.name, when.c_str(), swarm_served(s), f.unanswered, f.unanswered_found,
           f.acked_appends, f.lost, lost_blocks,
           HasFailure() ? "kill NOT survived" : "1 kill survived");
}

INSTANTIATE_TEST_SUITE_P(Server, KilledMidRun,
                         testing::Values(Kill{"from_outside_1", 1, false},
                                         Kill{"from_outside_2", 2, false},
                                         Kill{"from_outside_3", 3, false},
                                         Kill{"from_outside_4", 4, false},
                                         Kill{"from_outside_5", 5, false},
                                         Kill{"inside_a_write_1", 1, true},
                                         Kill{"inside_a_write_2", 2, true},
                                         Kill{"inside_a_write_3", 3, true},
                                         Kill{"inside_a_write_4", 4, true},
                                         Kill{"inside_a_write_5", 5, true}),
                         NamedCase{});

}  // namespace
