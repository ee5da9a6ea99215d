// How a foreground mount ends: SIGINT (Ctrl-C), SIGTERM or SIGHUP undo
// the mount and end the process with status 0, as an unmount does, and
// nothing is said on its standard error from start to end, whichever
// serving loop runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "mount_env.h"
#include "named.h"

namespace {

// The signal's default action for the processes started while it lives:
// a test run from a shell that ignores SIGINT (a script's background job)
// would hand that on, and libfuse leaves an ignored signal ignored.
class DefaultAction {
public:
    explicit DefaultAction(int sig) : sig_(sig) {
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigaction(sig_, &dfl, &old_);
    }
    ~DefaultAction() { sigaction(sig_, &old_, nullptr); }
    DefaultAction(const DefaultAction &) = delete;
    DefaultAction &operator=(const DefaultAction &) = delete;

private:
    int sig_;
    struct sigaction old_{};
};

struct EndCase {
    const char *name;
    int sig;
    std::vector<std::string> options;  // before the mount point, after -f
    bool used = true;  // else signalled as soon as the mount is in place
};

const EndCase end_cases[] = {
    {"sigint", SIGINT, {}},
    {"sigterm", SIGTERM, {}},
    {"sighup", SIGHUP, {}},
    // one thread serving (fuse_loop) rather than several (fuse_loop_mt)
    {"sigterm_single_thread", SIGTERM, {"-s"}},
    {"sigint_single_thread", SIGINT, {"-s"}},
    // counts of threads given on the line reach the loop as they are
    {"sigterm_with_thread_counts", SIGTERM, {"-o", "max_threads=4,max_idle_threads=2"}},
    // caught from before the mount: one that comes as the mount appears
    // still undoes it
    {"sigint_at_once", SIGINT, {}, false},
    {"sigterm_at_once_single_thread", SIGTERM, {"-s"}, false},
};

class MountEnd : public testing::TestWithParam<EndCase> {};

TEST_P(MountEnd, BySignalUnmountsAndExitsZeroSayingNothing) {
    SKIP_WITHOUT_FUSE();
    const EndCase &c = GetParam();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    std::string m;
    {
        DefaultAction dfl(c.sig);
        m = env.mount("mnt", c.options);
    }
    ASSERT_NE(m, "");
    const std::string err_file = env.mounts.back().err_file;
    // it serves before it is ended
    if (c.used) {
        EXPECT_EQ(env.sh("mkdir mnt/d && echo hi > mnt/d/f && cat mnt/d/f").out, "hi\n");
    }

    EXPECT_EQ(env.end_mount(m, c.sig), 0);
    EXPECT_EQ(read_file(err_file), "");
    EXPECT_EQ(mount_line(m), "");
    EXPECT_FALSE(is_mount_point(m));
    // what it wrote stays, and the server serves on
    EXPECT_EQ(env.tool("dvol_ls", {c.used ? "/d" : "/"}).out,
              c.used ? "dvol_ls: listing /d\n .\t..\tf\n" : "dvol_ls: listing /\n .\t..\n");
    RunResult r = env.fsck();
    EXPECT_EQ(r.status, 0) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Signals, MountEnd, testing::ValuesIn(end_cases), NamedCase{});

// An unmount ends a foreground mount as a signal does: status 0, nothing said.
TEST(MountEnd, ByUnmountExitsZeroSayingNothing) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    const std::string m = env.mount("mnt");
    ASSERT_NE(m, "");
    const std::string err_file = env.mounts.back().err_file;
    EXPECT_EQ(env.sh("ls -a mnt").out, ".\n..\n");
    EXPECT_EQ(env.unmount(m), 0);
    EXPECT_EQ(read_file(err_file), "");
    EXPECT_EQ(mount_line(m), "");
}

}  // namespace
