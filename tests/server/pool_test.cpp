// The server's workers are started ahead and reused: connections one after
// another are served by the threads already there, and as many connections
// at once as there are workers take no new thread. Threads are counted in
// /proc/PID/task, relative to what the server had after its first
// connection (a sanitizer may keep a thread of its own).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/socket.h>

#include <csignal>
#include <string>
#include <vector>

#include "peer.h"

namespace {

using namespace std::string_literals;

constexpr int kWorkersAhead = 4;  // what the server starts with (server/pool.h)

int threads_of(pid_t pid) {
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// A client served once that leaves and waits for the server to close its
// end: its worker is then free again.
void serve_and_leave(Served &s, int fd) {
    EXPECT_EQ(s.ask(fd, 'L', "/\0"s), frame('0', ".\t.."));
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_frame(fd), "");
    s.close_peer(fd);
}

// Clients held at once, each served once.
std::vector<int> hold_clients(Served &s, int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; i++) {
        const int fd = s.connect();
        EXPECT_GE(fd, 0);
        EXPECT_EQ(s.ask(fd, 'L', "/\0"s), frame('0', ".\t..")) << "client " << i;
        fds.push_back(fd);
    }
    return fds;
}

TEST(Workers, AreReusedAcrossConnections) {
    Served s;
    ASSERT_TRUE(s.start());
    const pid_t pid = s.servers[0].pid;
    serve_and_leave(s, s.connect());
    const int first = threads_of(pid);
    ASSERT_GT(first, kWorkersAhead);

    for (int i = 0; i < 3 * kWorkersAhead; i++) serve_and_leave(s, s.connect());
    EXPECT_EQ(threads_of(pid), first);

    // as many at once as were started ahead: none more
    for (const int fd : hold_clients(s, kWorkersAhead)) serve_and_leave(s, fd);
    EXPECT_EQ(threads_of(pid), first);

    // ten at once take six more, which stay for the next ten
    for (const int fd : hold_clients(s, 10)) serve_and_leave(s, fd);
    EXPECT_EQ(threads_of(pid), first + 10 - kWorkersAhead);
    for (const int fd : hold_clients(s, 10)) serve_and_leave(s, fd);
    EXPECT_EQ(threads_of(pid), first + 10 - kWorkersAhead);

    signal_child(s.servers[0], SIGTERM);
    EXPECT_EQ(wait_child(s.servers[0]), 1);
    EXPECT_EQ(s.err(), "server: signal 15 detected\n");
}

}  // namespace
