// A server stopped with two mounts attached, each with its watch stream
// and the connections its last calls left open: the server ends at once
// with its orderly status and its signal line alone, the mounts answer EIO
// meanwhile, and both serve again once a server is back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "mount_env.h"
#include "wire.h"

namespace {

constexpr int WATCH_MAX = 16;  // the watchers a server takes at once

int connect_to(const std::string &sock) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// How many more watchers the server takes now: an "N" on one new
// connection after another until one is refused; all closed again.
int watch_places_left(const std::string &sock) {
    std::vector<int> taken;
    for (;;) {
        const int fd = connect_to(sock);
        if (fd < 0) break;
        const bool watching = send_all(fd, frame('N')) && read_frame(fd) == frame('0');
        taken.push_back(fd);
        if (!watching) {
            taken.pop_back();
            close(fd);
            break;
        }
    }
    for (int fd : taken) close(fd);
    return int(taken.size());
}

int errno_of_stat(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? 0 : errno;
}

TEST(MountStop, TwoMountsAttachedLetTheServerStop) {
    SKIP_WITHOUT_FUSE();
    MountEnv env(128, 256);
    ASSERT_TRUE(env.start_server());
    const std::string a = env.mount("a");
    const std::string b = env.mount("b");
    ASSERT_NE(a, "");
    ASSERT_NE(b, "");
    // both watch streams are open once two of the places are theirs (a
    // mount whose watch a probe crowded out asks again a moment later)
    const std::string sock = env.file("tmp/dvolsock");
    while (watch_places_left(sock) != WATCH_MAX - 2) usleep(20000);

    write_file(a + "/f", "hello");
    EXPECT_EQ(read_file(b + "/f"), "hello");
    EXPECT_EQ(read_file(a + "/f"), "hello");
    signal_child(env.server, SIGTERM);
    EXPECT_EQ(wait_child(env.server), 1);
    EXPECT_EQ(server_said(env.server), "server: signal 15 detected\n");
    EXPECT_FALSE(file_exists(sock));
    EXPECT_EQ(errno_of_stat(a + "/f"), EIO);
    EXPECT_EQ(errno_of_stat(b + "/f"), EIO);

    ASSERT_TRUE(env.start_server());
    EXPECT_EQ(read_file(a + "/f"), "hello");
    const int out = open((b + "/f").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, " again", 6), 6);
    ASSERT_EQ(close(out), 0);
    EXPECT_EQ(read_file(a + "/f"), "hello again");
    EXPECT_EQ(server_said(env.server), "");
    for (const std::string &m : {a, b}) EXPECT_EQ(env.unmount(m), 0) << m;
    EXPECT_EQ(read_file(env.file("mount_a.err")), "");
    EXPECT_EQ(read_file(env.file("mount_b.err")), "");
}

}  // namespace
