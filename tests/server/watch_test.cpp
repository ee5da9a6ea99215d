// The watch ("N") over raw sockets: what a watcher is told of each change
// by another client, byte for byte with the ids "S" gives, that the
// change's "0" waits for the watcher's acknowledgement, and how a watcher
// that does not answer, leaves, or is one too many is treated.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "le32.h"
#include "peer.h"

namespace {

using namespace std::string_literals;

std::string path_body(const std::string &path) { return path + "\0"s; }

// Every wait of the test's peers ends: a server that never answers fails
// the test instead of hanging it.
int timed(int fd) {
    const timeval t = {.tv_sec = 10, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    return fd;
}

int client(Served &s) { return timed(s.connect()); }
// A client of another process than the watchers': its changes wait for
// them (a watcher's own process learns of its changes from the replies).
int changer(Served &s) { return timed(s.connect_from_another_process()); }

// A connection that asked "N" and got its "0".
int watcher(Served &s) {
    const int fd = client(s);
    EXPECT_EQ(s.ask(fd, 'N', ""), frame('0'));
    return fd;
}

// Whether the peer has bytes (or its end) to read at this very moment.
bool readable_now(int fd) {
    struct pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, 0) > 0;
}

std::string named(uint64_t dir, uint32_t kind, uint64_t child, const std::string &name) {
    return "n"s + le64(dir) + le32(kind) + le64(child) + name + "\0"s;
}
std::string grew(uint64_t file, uint32_t length) {
    return "g"s + le64(file) + le32(length) + le64(0) + "\0"s;
}

struct ids {
    uint64_t dir;
    uint64_t file;
};
// The ids of "S" for path (its reply's last 16 bytes).
ids ids_of(Served &s, int fd, const std::string &path) {
    const std::string r = s.ask(fd, 'S', path_body(path));
    EXPECT_EQ(r.size(), 5u + 25u) << path;
    ids out{};
    if (r.size() != 30) return out;
    memcpy(&out.dir, r.data() + 5 + 9, 8);
    memcpy(&out.file, r.data() + 5 + 17, 8);
    return out;
}

std::string append_body(uint32_t at, const std::string &path, const std::string &data) {
    return le32(at) + path + "\0"s + data;
}
constexpr uint32_t AT_END = 0xFFFFFFFF;

// One change by c, watched by w: the notices' message w gets (acknowledged
// only after c is checked to have no reply yet), then c's reply.
struct watched {
    std::string told;
    bool reply_waited;  // c had nothing before w's "n"
    std::string reply;
};
watched change(int c, int w, char type, const std::string &body) {
    watched out{};
    EXPECT_TRUE(send_all(c, frame(type, body)));
    out.told = read_frame(w);
    out.reply_waited = !readable_now(c);
    EXPECT_TRUE(send_all(w, frame('n')));
    out.reply = read_frame(c);
    return out;
}

// The server waits WATCH_ACK_MS (250 ms) for an "n": a test thread
// descheduled longer between the notice and its look at c sees the reply
// early through no fault of the server, and w is then overflowed. Such a
// run is done again (a fresh server), a few times at most.
template <class F>
void with_retries(F run) {
    for (int attempt = 0; attempt < 5; attempt++)
        if (run(attempt == 4)) return;
}

TEST(Watch, EveryChangeOfAnotherClientIsToldWithItsIdsBeforeItsReply) {
    with_retries([](bool last) {
        Served s;
        EXPECT_TRUE(s.start());
        const int w = watcher(s);
        const int c = changer(s);
        const int look = client(s);
        const ids root = ids_of(s, look, "/");
        watched d = change(c, w, 'D', path_body("/a"));
        const ids a1 = ids_of(s, look, "/a");
        watched f = change(c, w, 'F', path_body("/a"));  // a file beside the directory
        const ids a2 = ids_of(s, look, "/a");
        watched wr = change(c, w, 'W', "/a\0hello\0"s);
        watched ap = change(c, w, 'A', append_body(AT_END, "/a", "x\0y"s));
        watched in = change(c, w, 'F', path_body("/a/b"));
        const ids b = ids_of(s, look, "/a/b");
        watched sub = change(c, w, 'D', path_body("/a/c/"));  // trailing slash: the name is c
        const ids cc = ids_of(s, look, "/a/c");
        const bool waited = d.reply_waited && f.reply_waited && wr.reply_waited &&
                            ap.reply_waited && in.reply_waited && sub.reply_waited;
        if (!waited && !last) return false;
        EXPECT_TRUE(waited);
        EXPECT_EQ(d.told, frame('N', named(root.dir, 1, a1.dir, "a")));
        EXPECT_EQ(d.reply, frame('0'));
        EXPECT_EQ(f.told, frame('N', named(root.dir, 2, a2.file, "a")));
        EXPECT_EQ(a2.dir, a1.dir);
        EXPECT_EQ(f.reply, frame('0'));
        EXPECT_EQ(wr.told, frame('N', grew(a2.file, 5)));
        EXPECT_EQ(wr.reply, frame('0'));
        EXPECT_EQ(ap.told, frame('N', grew(a2.file, 8)));
        EXPECT_EQ(ap.reply, frame('0', le32(3) + le32(8)));
        EXPECT_EQ(in.told, frame('N', named(a1.dir, 2, b.file, "b")));
        EXPECT_EQ(sub.told, frame('N', named(a1.dir, 1, cc.dir, "c")));
        EXPECT_EQ(s.err(), "");
        return true;
    });
}

// Refused changes and changes that change nothing send no notice: the
// watcher's next message is that of the next change that did.
TEST(Watch, ARefusedChangeOrOneOfNoBytesIsNotTold) {
    Served s;
    ASSERT_TRUE(s.start());
    const int w = watcher(s);
    const int c = changer(s);
    const int look = client(s);
    ASSERT_EQ(change(c, w, 'F', path_body("/f")).reply, frame('0'));
    const std::string refused[][2] = {
        {"F", path_body("/f")},               // the name exists
        {"D", path_body("/no/d")},            // no such parent
        {"W", "/f\0\0"s},                     // no data
        {"W", "/g\0abc\0"s},                  // no such file
        {"A", append_body(3, "/f", "abc")},   // not the end: nothing written
        {"A", append_body(AT_END, "/f", "")}, // no data
        {"D", path_body("/waytoolongname")},  // a name over 8 bytes
    };
    for (const auto &r : refused) {
        ASSERT_TRUE(send_all(c, frame(r[0][0], r[1])));
        const std::string reply = read_frame(c);
        EXPECT_TRUE(whole_frame(reply)) << r[0] << " " << r[1];
        EXPECT_FALSE(readable_now(w)) << r[0] << " " << r[1];
    }
    const watched after = change(c, w, 'W', "/f\0z\0"s);
    EXPECT_EQ(after.told, frame('N', grew(ids_of(s, look, "/f").file, 1)));
    EXPECT_EQ(after.reply, frame('0'));
}

// A watcher that never answers holds the change's reply for a moment
// only: the change is answered, the watcher gets one "O" and its stream
// ends; the server serves on, and takes a new watcher.
TEST(Watch, AWatcherThatNeverAcknowledgesIsOverflowedAndClosed) {
    Served s;
    ASSERT_TRUE(s.start());
    const int w = watcher(s);
    const int c = changer(s);
    const int look = client(s);
    const ids root = ids_of(s, look, "/");  // shown to the watcher's process
    ASSERT_TRUE(send_all(c, frame('F', path_body("/f"))));
    EXPECT_EQ(read_frame(c), frame('0'));
    EXPECT_EQ(read_frame(w), frame('N', named(root.dir, 2, ids_of(s, look, "/f").file, "f")));
    EXPECT_EQ(read_frame(w), frame('O'));
    EXPECT_EQ(read_frame(w), "");  // closed
    // an acknowledgement now reaches nobody
    EXPECT_EQ(s.ask(c, 'W', "/f\0ab\0"s), frame('0'));
    const int again = watcher(s);
    const watched next = change(c, again, 'W', "/f\0c\0"s);
    EXPECT_EQ(next.told, frame('N', grew(ids_of(s, look, "/f").file, 3)));
    EXPECT_EQ(next.reply, frame('0'));
    EXPECT_EQ(s.err(), "");
}

// Two watchers are told the same; the reply waits for both.
TEST(Watch, TwoWatchersAreBothToldAndBothWaitedFor) {
    with_retries([](bool last) {
        Served s;
        EXPECT_TRUE(s.start());
        const int w1 = watcher(s);
        const int w2 = watcher(s);
        const int c = changer(s);
        const int look = client(s);
        const ids root = ids_of(s, look, "/");
        EXPECT_TRUE(send_all(c, frame('D', path_body("/d"))));
        const std::string told1 = read_frame(w1);
        const std::string told2 = read_frame(w2);
        EXPECT_TRUE(send_all(w1, frame('n')));
        // w1's "n" alone does not let the reply go: w2's is awaited
        const bool early = readable_now(c);
        EXPECT_TRUE(send_all(w2, frame('n')));
        EXPECT_EQ(read_frame(c), frame('0'));
        if (early && !last) return false;
        EXPECT_FALSE(early);
        const std::string want = frame('N', named(root.dir, 1, ids_of(s, look, "/d").dir, "d"));
        EXPECT_EQ(told1, want);
        EXPECT_EQ(told2, want);
        return true;
    });
}

// The reply waits only for watchers whose process was shown ("S", "P") a
// node the change concerns (the directory that got the name, the file that
// grew) and did not make the change itself; the others are told all the
// same, and answer later, in order.
TEST(Watch, OnlyAWatcherShownTheChangedNodeIsWaitedFor) {
    with_retries([](bool last) {
        Served s;
        EXPECT_TRUE(s.start());
        const int w = watcher(s);
        const int c = changer(s);
        const int look = client(s);
        // neither "/" nor "/f" shown yet: told, not waited for
        EXPECT_EQ(s.ask(c, 'F', path_body("/f")), frame('0'));
        EXPECT_EQ(s.ask(c, 'W', "/f\0ab\0"s), frame('0'));
        const ids root = ids_of(s, look, "/");
        const ids f = ids_of(s, look, "/f");
        EXPECT_EQ(read_frame(w), frame('N', named(root.dir, 2, f.file, "f")));
        EXPECT_EQ(read_frame(w), frame('N', grew(f.file, 2)));
        // "/f" shown now: its growth waits, for the earlier two answers too
        EXPECT_TRUE(send_all(c, frame('W', "/f\0c\0"s)));
        EXPECT_EQ(read_frame(w), frame('N', grew(f.file, 3)));
        EXPECT_TRUE(send_all(w, frame('n')));
        EXPECT_TRUE(send_all(w, frame('n')));
        const bool early = readable_now(c);
        EXPECT_TRUE(send_all(w, frame('n')));
        EXPECT_EQ(read_frame(c), frame('0'));
        if (early && !last) return false;
        EXPECT_FALSE(early);
        // the watcher's own process's change: told, not waited for, so the
        // reply comes before the watcher answers and its stream goes on
        EXPECT_EQ(s.ask(look, 'W', "/f\0d\0"s), frame('0'));
        EXPECT_EQ(read_frame(w), frame('N', grew(f.file, 4)));
        EXPECT_TRUE(send_all(w, frame('n')));
        const watched next = change(c, w, 'W', "/f\0e\0"s);
        EXPECT_EQ(next.told, frame('N', grew(f.file, 5)));
        EXPECT_EQ(next.reply, frame('0'));
        EXPECT_EQ(s.err(), "");
        return true;
    });
}

// A watcher that leaves is forgotten: changes after it are answered with
// no wait and nothing on the server's standard error.
TEST(Watch, AWatcherThatLeavesIsForgotten) {
    Served s;
    ASSERT_TRUE(s.start());
    const int w = watcher(s);
    s.close_peer(w);
    const int c = changer(s);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(s.ask(c, 'D', path_body("/d" + std::to_string(i))), frame('0'));
    EXPECT_EQ(s.err(), "");
}

// A watcher sends acknowledgements and nothing else: a request, or an "n"
// when nothing was sent, ends its stream.
TEST(Watch, AWatcherThatSendsAnythingButAnAcknowledgementIsClosed) {
    const std::string wrong[] = {frame('n'), frame('L', path_body("/")), frame('N')};
    for (const std::string &bytes : wrong) {
        Served s;
        ASSERT_TRUE(s.start());
        const int w = watcher(s);
        ASSERT_TRUE(send_all(w, bytes));
        EXPECT_EQ(read_frame(w), "") << bytes;  // closed, no reply
        const int c = changer(s);
        EXPECT_EQ(s.ask(c, 'D', path_body("/d")), frame('0'));
    }
}

// At most 16 watchers: the 17th is refused with EBADARG and its
// connection serves on as any other; a watcher's body is ignored.
TEST(Watch, TheSeventeenthWatcherIsRefusedAndServedOn) {
    Served s;
    ASSERT_TRUE(s.start());
    for (int i = 0; i < 16; i++) {
        const int w = client(s);
        EXPECT_EQ(s.ask(w, 'N', "ignored"), frame('0')) << i;
    }
    const int extra = client(s);
    EXPECT_EQ(s.ask(extra, 'N', ""), frame('E', le32(uint32_t(-10))));
    EXPECT_EQ(s.ask(extra, 'L', path_body("/")), frame('0', ".\t.."));
    EXPECT_EQ(s.err(), "");
}

// SIGTERM ends every watcher's stream with an overflow, and the server
// ends once each has closed its end (having dropped what it kept), or
// after the acknowledgement's wait for one that does not: whatever a
// server started next changes, no watcher of this one still keeps it.
TEST(Watch, TheServerStopsWithWatchersAttached) {
    Served s;
    ASSERT_TRUE(s.start());
    const int w1 = watcher(s);
    const int w2 = watcher(s);
    Child &server = s.servers[0];
    signal_child(server, SIGTERM);
    EXPECT_EQ(read_frame(w1), frame('O'));
    EXPECT_EQ(read_frame(w2), frame('O'));
    // w1 closes its end; w2 reads on and keeps it open
    s.close_peer(w1);
    EXPECT_EQ(read_frame(w2), "");  // the server closed it once its wait was over
    EXPECT_EQ(wait_child(server), 1);
    EXPECT_EQ(s.err(), "server: signal 15 detected\n");
}

// An append that the volume has room for only in part is told with the
// length the file reached; the next, which fits not one byte, not at all.
TEST(Watch, AnAppendCutShortByAFullVolumeIsToldWithTheLengthReached) {
    Served s(128, 4);  // the root's block and three more
    ASSERT_TRUE(s.start());
    const int w = watcher(s);
    const int c = changer(s);
    const int look = client(s);
    ASSERT_EQ(change(c, w, 'F', path_body("/f")).reply, frame('0'));
    const watched cut = change(c, w, 'A', append_body(AT_END, "/f", std::string(1000, 'x')));
    EXPECT_EQ(cut.reply, frame('0', le32(384) + le32(384)));
    EXPECT_EQ(cut.told, frame('N', grew(ids_of(s, look, "/f").file, 384)));
    EXPECT_EQ(s.ask(c, 'A', append_body(AT_END, "/f", "y")), frame('E', le32(uint32_t(-7))));
    EXPECT_FALSE(readable_now(w));
}

// Notices may be rare: a watcher is not closed for being idle past the
// idle limit of the connections that send requests.
TEST(Watch, AWatcherOutlivesTheIdleLimit) {
    Served s;
    ASSERT_TRUE(s.start("server", {"--idle-timeout", "1"}));
    const int w = watcher(s);
    usleep(1500 * 1000);
    EXPECT_FALSE(readable_now(w));  // not closed
    const int c = changer(s);
    const int look = client(s);
    const watched d = change(c, w, 'D', path_body("/d"));
    EXPECT_EQ(d.told,
              frame('N', named(ids_of(s, look, "/").dir, 1, ids_of(s, look, "/d").dir, "d")));
    EXPECT_EQ(d.reply, frame('0'));
}

// A watcher holds one of the 50 places like any connection: with 49
// clients and a watcher in service the next client waits, and the
// watcher's leaving lets it in.
TEST(Watch, AWatcherHoldsAPlace) {
    Served s;
    ASSERT_TRUE(s.start());
    const int w = watcher(s);
    for (int i = 0; i < 49; i++) {
        const int fd = client(s);
        ASSERT_EQ(s.ask(fd, 'L', path_body("/")), frame('0', ".\t..")) << i;
    }
    const int last = client(s);
    ASSERT_TRUE(send_all(last, frame('L', path_body("/"))));
    EXPECT_FALSE(readable_soon(last));
    s.close_peer(w);
    EXPECT_EQ(read_frame(last), frame('0', ".\t.."));
}

}  // namespace
