// How the server stops, and its cap of connections in service.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "image.h"
#include "peer.h"

namespace {

const std::string ROOT("/\0", 2);

// Fifty clients, each served once: every place in service is taken.
std::vector<int> take_every_place(Served &s) {
    std::vector<int> fifty;
    for (int i = 0; i < 50; i++) {
        const int fd = s.connect();
        EXPECT_GE(fd, 0);
        EXPECT_EQ(s.ask(fd, 'L', ROOT), frame('0', ".\t..")) << "client " << i;
        fifty.push_back(fd);
    }
    return fifty;
}

TEST(Stop, OnSigintWithNoClient) {
    Served s;
    ASSERT_TRUE(s.start());
    Child &server = s.servers[0];
    signal_child(server, SIGINT);
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(s.err(), "server: signal 2 detected\n");
    EXPECT_FALSE(file_exists(s.sock()));
}

// After SIGTERM a client idle between requests is closed at once, nobody
// new is taken, and the server ends without waiting for anyone to leave;
// what it acknowledged is in the image.
TEST(Stop, OnSigtermIdleClientsAreClosedAndTheServerEnds) {
    Served s;
    ASSERT_TRUE(s.start());
    Child &server = s.servers[0];
    const int early = s.connect();
    ASSERT_GE(early, 0);
    ASSERT_EQ(s.ask(early, 'D', std::string("/a\0", 3)), frame('0'));

    signal_child(server, SIGTERM);
    const std::string line = "server: signal 15 detected\n";
    ASSERT_EQ(s.err_after(line.size()), line);
    EXPECT_EQ(read_frame(early), "");  // closed, no reply to anything
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(s.err(), line);
    EXPECT_FALSE(file_exists(s.sock()));
    const int late = s.connect(false);  // nobody listens any more
    EXPECT_EQ(late, -1);

    Mounted m(s.image);
    ASSERT_TRUE(m.ok());
    char *list = nullptr;
    ASSERT_EQ(fat_ls(m.fs, &m.ctrl, "/", &list), 0);
    EXPECT_STREQ(list, ".\t..\ta");
    free(list);
}

// The 51st client is accepted but waits unanswered until one of the 50
// in service closes.
TEST(Cap, FiftyFirstClientWaitsForAFreePlace) {
    Served s;
    ASSERT_TRUE(s.start());
    const std::vector<int> fifty = take_every_place(s);
    ASSERT_FALSE(testing::Test::HasFailure());
    const int last = s.connect();
    ASSERT_GE(last, 0);
    ASSERT_TRUE(send_all(last, frame('L', ROOT)));
    EXPECT_FALSE(readable_soon(last));

    s.close_peer(fifty[17]);
    EXPECT_EQ(read_frame(last), frame('0', ".\t.."));
    EXPECT_EQ(s.ask(fifty[0], 'L', ROOT), frame('0', ".\t.."));
}

// A signal while the 51st client waits for a place is announced at once;
// the fifty, idle, are closed, which frees the places; that client, already
// accepted with its request sent, is answered; nobody after it is; and the
// server ends with no client having closed.
TEST(Cap, SignalWhileTheFiftyFirstWaits) {
    Served s;
    ASSERT_TRUE(s.start());
    Child &server = s.servers[0];
    const std::vector<int> fifty = take_every_place(s);
    ASSERT_FALSE(testing::Test::HasFailure());
    const int waiting = s.connect();
    ASSERT_GE(waiting, 0);
    ASSERT_TRUE(send_all(waiting, frame('L', ROOT)));
    EXPECT_FALSE(readable_soon(waiting));

    signal_child(server, SIGTERM);
    const std::string line = "server: signal 15 detected\n";
    ASSERT_EQ(s.err_after(line.size()), line);
    for (const int fd : fifty) EXPECT_EQ(read_frame(fd), "");
    EXPECT_EQ(read_frame(waiting), frame('0', ".\t.."));
    EXPECT_EQ(read_frame(waiting), "");
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(s.err(), line);
    EXPECT_FALSE(file_exists(s.sock()));
}

}  // namespace

namespace {

// A reply to a client that has gone must not end the server. The 51st
// client sends its request and closes while it waits for a place, so its
// worker writes to a closed connection for certain.
TEST(Stop, AClientGoneBeforeItsReplyEndsNothing) {
    Served s;
    ASSERT_TRUE(s.start());
    Child &server = s.servers[0];
    const std::vector<int> fifty = take_every_place(s);
    ASSERT_FALSE(testing::Test::HasFailure());
    const int gone = s.connect();
    ASSERT_GE(gone, 0);
    ASSERT_TRUE(send_all(gone, frame('D', std::string("/a\0", 3))));
    s.close_peer(gone);

    s.close_peer(fifty[0]);
    // the directory appears once that worker has carried the request out;
    // its reply goes nowhere right after
    std::string listing;
    do listing = s.ask(fifty[1], 'L', ROOT);
    while (listing == frame('0', ".\t.."));
    EXPECT_EQ(listing, frame('0', ".\t..\ta"));
    EXPECT_EQ(s.ask(fifty[2], 'L', ROOT), frame('0', ".\t..\ta"));
    int status = -1;
    EXPECT_FALSE(child_ended(server, &status)) << "status " << status;

    // that worker gave up at once: the server still stops in order
    signal_child(server, SIGTERM);
    EXPECT_EQ(wait_child(server), 1);
}

}  // namespace
