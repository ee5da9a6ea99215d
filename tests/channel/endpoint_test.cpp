// The socket endpoints on real listening sockets in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <numeric>
#include <thread>
#include <vector>

#include "named.h"
#include "pause_hook.h"
#include "sockets.h"
#include "tavcom.h"
#include "tempdir.h"

namespace {

// Each test gets a folder of its own in tmp, so the fixed names "sock" and "taken" can't collide.
// The reset after the test matters where a pause hook captures the test's locals by reference:
// they are gone once its body ends.
struct Endpoint : ::testing::Test {
    TempDir tmp;
    void SetUp() override { reset_pauses(); }
    void TearDown() override { reset_pauses(); }
};

// A path of exactly n characters inside the test's folder.
std::string path_of_length(const TempDir &tmp, size_t n) {
    // One character goes to the slash between folder and name: with a folder of 20 characters, n =
    // 108 leaves a name of 87. The subtraction is unsigned, so n must be larger than the folder's
    // length plus one; the caller skips before that fails.
    size_t name = n - tmp.path.size() - 1;
    return tmp.file(std::string(name, 'p'));
}

// F_GETFD changes nothing and fails on a number that isn't an open descriptor, so it also answers
// for handles that are not sockets.
bool handle_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// One message each way, so that c and a are known to be the two ends.
void exchange(channel_t c, channel_t a) {
    // The send releases the block and sets the buffer to null, so the same record can take the
    // reply. The 8 counts one type byte, four length bytes and the three of the body.
    message_t m{'L', 3, new_block("/ab")};
    ASSERT_EQ(sendMessage(c, &m), 8);
    ASSERT_EQ(receiveMessage(a, &m), 8);
    // Four characters are compared: the body and the zero the receive puts after it.
    EXPECT_EQ(std::string(m.buffer, 4), std::string("/ab", 4));
    free(m.buffer);
    m = {'0', 0, nullptr};
    ASSERT_EQ(sendMessage(a, &m), 5);
    ASSERT_EQ(receiveMessage(c, &m), 5);
    EXPECT_EQ(m.type, '0');
}

TEST_F(Endpoint, ConversationAndBothEnds) {
    const std::string path = tmp.file("sock");
    serverChannel_t s = createServerChannel(path.c_str());
    ASSERT_GE(s, 0);
    EXPECT_TRUE(file_exists(path));
    // The connection is complete before the accept is called, because it waits in the listening
    // socket's queue. That lets one thread play both ends.
    channel_t c = openConnection(path.c_str());
    ASSERT_GE(c, 0);
    EXPECT_TRUE(recorded_pauses().empty());
    channel_t a = acceptConnection(s);
    ASSERT_GE(a, 0);
    exchange(c, a);
    // the client's end of the stream reaches the server's worker
    EXPECT_EQ(closeConnection(c), 0);
    message_t m{};
    EXPECT_EQ(receiveMessage(a, &m), CH_CLOSED);
    EXPECT_EQ(closeSocket(a), 0);
    EXPECT_EQ(closeSocket(s), 0);
}

TEST_F(Endpoint, ServerClosingEndsTheClientsStream) {
    const std::string path = tmp.file("sock");
    serverChannel_t s = createServerChannel(path.c_str());
    ASSERT_GE(s, 0);
    channel_t c = openConnection(path.c_str());
    ASSERT_GE(c, 0);
    channel_t a = acceptConnection(s);
    ASSERT_GE(a, 0);
    EXPECT_EQ(closeSocket(a), 0);
    message_t m{};
    EXPECT_EQ(receiveMessage(c, &m), CH_CLOSED);
    EXPECT_EQ(closeConnection(c), 0);
    EXPECT_EQ(closeSocket(s), 0);
}

// 108 is the size of the path field in a Linux Unix-domain address. A path that long fills it with
// no room for a terminating zero.
struct LimitCase {
    const char *name;
    size_t length;
    bool accepted;
};

struct PathLimit : Endpoint, ::testing::WithParamInterface<LimitCase> {};

TEST_P(PathLimit, BothSides) {
    const LimitCase &c = GetParam();
    // The name needs at least one character after the slash, hence the 2.
    if (tmp.path.size() + 2 > c.length) GTEST_SKIP() << "temporary folder too deep";
    const std::string path = path_of_length(tmp, c.length);
    ASSERT_EQ(path.size(), c.length);
    serverChannel_t s = createServerChannel(path.c_str());
    channel_t cl = openConnection(path.c_str());
    // Neither length may cost a pause: the accepted path has a listener already, and the long one
    // is refused without a retry.
    EXPECT_TRUE(recorded_pauses().empty());
    if (!c.accepted) {
        EXPECT_EQ(s, CH_PATH_LONG);
        EXPECT_EQ(cl, CH_PATH_LONG);
        EXPECT_FALSE(file_exists(path));
        return;
    }
    ASSERT_GE(s, 0);
    ASSERT_GE(cl, 0);
    EXPECT_TRUE(file_exists(path));  // the whole 108 bytes name the file
    channel_t a = acceptConnection(s);
    ASSERT_GE(a, 0);
    exchange(cl, a);
    EXPECT_EQ(closeConnection(cl), 0);
    EXPECT_EQ(closeSocket(a), 0);
    EXPECT_EQ(closeSocket(s), 0);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PathLimit,
                         ::testing::Values(LimitCase{"fits", 108, true},
                                           LimitCase{"too_long", 109, false}),
                         NamedCase{});

TEST_F(Endpoint, BindOnAnExistingFileFailsAndLeavesIt) {
    const std::string path = tmp.file("taken");
    write_file(path, "keep");
    EXPECT_EQ(createServerChannel(path.c_str()), CH_FAIL);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(read_file(path), "keep");
}

TEST_F(Endpoint, BindInAMissingFolderFails) {
    const std::string path = tmp.file("none/sock");
    EXPECT_EQ(createServerChannel(path.c_str()), CH_FAIL);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file_exists(path));
}

// The handler must exist though it does nothing: by default SIGUSR1 ends the process, and an
// ignored signal would not interrupt the accept.
void note_signal(int) {}

TEST_F(Endpoint, SignalWithoutRestartEndsTheAccept) {
    const std::string path = tmp.file("sock");
    serverChannel_t s = createServerChannel(path.c_str());
    ASSERT_GE(s, 0);
    struct sigaction sa {}, old{};
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART, as the server installs its handlers
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    std::atomic<bool> returned{false};
    // Taken here because inside the lambda pthread_self would name the sending thread.
    const pthread_t acceptor = pthread_self();
    // signals until the accept has returned: one sent before the accept
    // began waiting only runs the handler
    std::thread killer([&] {
        while (!returned.load()) {
            pthread_kill(acceptor, SIGUSR1);
            std::this_thread::yield();
        }
    });
    channel_t a = acceptConnection(s);
    // errno is saved first, since the calls that follow may change it. The flag must be set before
    // the join, or the loop never ends, and the join must come before the old action is restored,
    // or a late signal could kill the process.
    int err = errno;
    returned = true;
    killer.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(a, CH_FAIL);
    EXPECT_EQ(err, EINTR);
    EXPECT_EQ(closeSocket(s), 0);
}

TEST_F(Endpoint, ServerStartingDuringThePausesIsReached) {
    const std::string path = tmp.file("sock");
    serverChannel_t s = -1;
    // The pauses run 1, 2, 4, so the server appears during the third and the fourth attempt
    // connects.
    reset_pauses([&](unsigned seconds) {
        if (seconds == 4) s = createServerChannel(path.c_str());
    });
    channel_t c = openConnection(path.c_str());
    ASSERT_GE(c, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(recorded_pauses(), doubling(3));
    channel_t a = acceptConnection(s);
    ASSERT_GE(a, 0);
    exchange(c, a);
    EXPECT_EQ(closeConnection(c), 0);
    EXPECT_EQ(closeSocket(a), 0);
    EXPECT_EQ(closeSocket(s), 0);
}

struct AbsentCase {
    const char *name;
    bool plain_file;  // otherwise nothing at the path
    int err;
};

struct Absent : Endpoint, ::testing::WithParamInterface<AbsentCase> {};

TEST_P(Absent, ConnectGivesUpAfterEightAttempts) {
    const AbsentCase &c = GetParam();
    const std::string path = tmp.file("sock");
    if (c.plain_file) write_file(path, "");
    EXPECT_EQ(openConnection(path.c_str()), CH_FAIL);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(recorded_pauses(), doubling(7));
    // the wait that the tools announce is the one the connect takes
    const std::vector<unsigned> pauses = recorded_pauses();
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0u), tavcom_wait_seconds());
}

INSTANTIATE_TEST_SUITE_P(NoServer, Absent,
                         ::testing::Values(AbsentCase{"nothing", false, ENOENT},
                                           AbsentCase{"plain_file", true,
                                                      ECONNREFUSED}),
                         NamedCase{});

// A socket whose mode refuses the user refuses every attempt alike: the
// connect says so at once (CH_DENIED, errno EACCES), with no pause, and the
// probe tells it from no server. Root passes every mode, so as root the
// attempts run in a child that has become another user.
int denied_attempts(const std::string &path) {
    bool denied = false;
    const bool answers = channelAnswers(path.c_str(), &denied);
    const channel_t c = openConnection(path.c_str());
    const int error_no = errno;
    if (answers || !denied) return 1;
    if (c != CH_DENIED || error_no != EACCES) return 2;
    return recorded_pauses().empty() ? 0 : 3;
}

TEST_F(Endpoint, ConnectRefusedForPermissionGivesUpAtOnce) {
    ASSERT_EQ(chmod(tmp.path.c_str(), 0755), 0);
    const std::string path = tmp.file("sock");
    serverChannel_t s = createServerChannel(path.c_str());
    ASSERT_GE(s, 0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    if (geteuid() != 0) {
        EXPECT_EQ(denied_attempts(path), 0);
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const uid_t nobody = 65534;
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) _exit(9);
            _exit(denied_attempts(path));
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // the owner is let in as before
    ASSERT_EQ(chmod(path.c_str(), 0700), 0);
    const channel_t c = openConnection(path.c_str());
    EXPECT_GE(c, 0);
    if (c >= 0) closeConnection(c);
    closeSocket(s);
}

// The address every endpoint and the mount's link are made with: a path of
// exactly 108 bytes fills sun_path with no zero byte, a shorter one is
// followed by zeros to the end.
TEST(Address, FillsUpToTheLimitAndZeroesTheRest) {
    const std::string at_limit(UNIX_PATH_MAX, 'a');
    sockaddr_un addr = socket_address(at_limit.c_str(), at_limit.size());
    EXPECT_EQ(addr.sun_family, AF_UNIX);
    EXPECT_EQ(std::string(addr.sun_path, UNIX_PATH_MAX), at_limit);
    addr = socket_address("./s", 3);
    EXPECT_EQ(std::string(addr.sun_path, UNIX_PATH_MAX), "./s" + std::string(UNIX_PATH_MAX - 3, '\0'));
}

// A shutdown that fails still closes the handle.
struct CloseCase {
    const char *name;
    int (*close_op)(int);
};

struct Close : Endpoint, ::testing::WithParamInterface<CloseCase> {};

// The descriptor is open but not a socket, so the shutdown fails while the close can succeed. The
// caller must still see the shutdown's ENOTSOCK. Nothing may open a descriptor before the last
// check, as it could reuse the number.
TEST_P(Close, HandleThatIsNoSocketFailsButIsClosed) {
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(GetParam().close_op(fd), CH_FAIL);
    EXPECT_EQ(errno, ENOTSOCK);
    EXPECT_FALSE(handle_open(fd));
}

TEST_P(Close, InvalidHandleFails) {
    EXPECT_EQ(GetParam().close_op(-1), CH_FAIL);
    EXPECT_EQ(errno, EBADF);
}

INSTANTIATE_TEST_SUITE_P(Ends, Close,
                         ::testing::Values(CloseCase{"closeSocket", closeSocket},
                                           CloseCase{"closeConnection",
                                                     closeConnection}),
                         NamedCase{});

}  // namespace
