// Requests of every type over a raw socket: the exact reply bytes, and what
// the server writes on its standard error for each.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <thread>

#include "image.h"
#include "le32.h"
#include "memcap.h"
#include "named.h"
#include "peer.h"

namespace {

using namespace std::string_literals;

std::string path_body(const std::string &path) { return path + "\0"s; }

std::string write_body(const std::string &path, const std::string &data) {
    return path + "\0"s + data + "\0"s;
}

struct Exchange {
    char type;
    std::string body;
    std::string reply;   // every byte of it on the socket
    std::string logged;  // what the server adds to its standard error
};

// One conversation, in order: refused requests in between keep it going.
const std::vector<Exchange> CONVERSATION = {
    {'D', path_body("/a"), frame('0'), ""},
    {'D', path_body("/a"), frame('E'), "Error File/Directory Already Exists \n"},
    {'F', path_body("/a/f"), frame('0'), ""},
    {'F', path_body("/a/f"), frame('E'), "Error File/Directory Already Exists \n"},
    {'F', path_body("/x/f"), frame('E'), "Error No Such File or Directory \n"},
    {'W', write_body("/a/f", "hello world"), frame('0'), ""},
    {'W', write_body("/a/nofile", "hi"), frame('E'), "Error No Such File or Directory \n"},
    {'R', read_body(6, "/a/f", 5), frame('0', "world"), ""},
    {'R', read_body(0, "/a/f", 100), frame('0', "hello world"), ""},
    {'R', read_body(11, "/a/f", 5), frame('0'), ""},
    {'R', read_body(-1, "/a/f", 5), frame('0'), ""},
    {'R', read_body(0, "/a/f", 0), frame('0'), ""},
    {'R', read_body(0, "/a/nofile", 5), frame('E'), "Error No Such File or Directory \n"},
    // the data part ends at its first zero byte
    {'W', "/a/f\0A\0B\0"s, frame('0'), ""},
    {'W', write_body("/a/f", ""), frame('0'), ""},
    {'R', read_body(10, "/a/f", 5), frame('0', "dA"), ""},
    {'L', path_body("/a"), frame('0', ".\t..\tf"), ""},
    {'L', path_body("/"), frame('0', ".\t..\ta"), ""},
    {'L', path_body("/a/f"), frame('E'), "Error No Such File or Directory \n"},
    // an empty body is no path at all: refused, nothing said
    {'D', "", frame('E'), ""},
    {'F', "", frame('E'), ""},
    {'L', "", frame('E'), ""},
    // any other type is its own reply
    {'X', "abc", frame('X', "abc"), ""},
    {'0', "", frame('0'), ""},
    {'L', path_body("/a"), frame('0', ".\t..\tf"), ""},
};

TEST(Requests, ConversationOfEveryType) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    std::string logged;
    for (size_t i = 0; i < CONVERSATION.size(); i++) {
        const Exchange &e = CONVERSATION[i];
        EXPECT_EQ(s.ask(fd, e.type, e.body), e.reply) << "exchange " << i;
        logged += e.logged;
        // the message is written before the reply is sent
        EXPECT_EQ(s.err(), logged) << "exchange " << i;
    }
}

// A reply to a change is sent only once the change is in the image file.
TEST(Requests, AcknowledgedChangesAreInTheImageAtOnce) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.ask(fd, 'D', path_body("/a")), frame('0'));
    ASSERT_EQ(s.ask(fd, 'F', path_body("/a/f")), frame('0'));
    const std::string text(300, 'q');  // across three 128-byte blocks
    ASSERT_EQ(s.ask(fd, 'W', write_body("/a/f", text)), frame('0'));

    Mounted m(s.image);  // while the server still runs
    ASSERT_TRUE(m.ok());
    char *list = nullptr;
    ASSERT_EQ(fat_ls(m.fs, &m.ctrl, "/a", &list), 0);
    EXPECT_STREQ(list, ".\t..\tf");
    free(list);
    std::string back(400, '\0');
    EXPECT_EQ(fat_read(m.fs, &m.ctrl, "/a/f", 0, 400, back.data()), 300);
    EXPECT_EQ(back.substr(0, 300), text);
}

// Clients appending to one file at once: every append lands whole, as if
// they had come one after another, and each client's in its own order.
TEST(Requests, ConcurrentAppendsLandWhole) {
    Served s;
    ASSERT_TRUE(s.start());
    const int setup = s.connect();
    ASSERT_GE(setup, 0);
    ASSERT_EQ(s.ask(setup, 'F', path_body("/f")), frame('0'));
    constexpr int kClients = 8, kRecords = 40;
    auto record = [](int c, int r) {  // 16 bytes, none of them zero
        std::string rec = "c" + std::to_string(c) + "r" + std::to_string(r);
        return rec + std::string(16 - rec.size(), '.');
    };
    std::vector<int> fds;
    for (int c = 0; c < kClients; c++) fds.push_back(s.connect());
    std::vector<std::string> replies(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; c++)
        clients.emplace_back([&, c] {
            for (int r = 0; r < kRecords; r++) {
                if (!send_all(fds[c], frame('W', write_body("/f", record(c, r))))) return;
                replies[c] += read_frame(fds[c]);
            }
        });
    for (std::thread &t : clients) t.join();
    std::string all_ok;
    for (int r = 0; r < kRecords; r++) all_ok += frame('0');
    for (int c = 0; c < kClients; c++) EXPECT_EQ(replies[c], all_ok) << "client " << c;

    Mounted m(s.image);
    ASSERT_TRUE(m.ok());
    std::string content(kClients * kRecords * 16 + 1, '\0');
    ASSERT_EQ(fat_read(m.fs, &m.ctrl, "/f", 0, int(content.size()), content.data()),
              kClients * kRecords * 16);
    std::vector<int> next(kClients, 0);
    for (size_t at = 0; at + 16 < content.size(); at += 16) {
        const std::string rec = content.substr(at, 16);
        const int c = rec[0] == 'c' ? rec[1] - '0' : -1;
        ASSERT_TRUE(c >= 0 && c < kClients && rec == record(c, next[c]))
            << "record at " << at << ": " << rec;
        next[c]++;
    }
}

// A read's block is at most a piece, whatever its count: a server whose
// address space is far too small for the count answers with the bytes.
TEST(Requests, ReadOfAnyCountNeedsNoBlockOfItsCount) {
    Served s;
    bool started = false;
    {
        const MemoryCap cap(size_t{1} << 30);  // inherited by the server only
        started = s.start();
    }
    ASSERT_TRUE(started);
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.ask(fd, 'F', path_body("/f")), frame('0'));
    ASSERT_EQ(s.ask(fd, 'W', write_body("/f", "hello")), frame('0'));

    EXPECT_EQ(s.ask(fd, 'R', read_body(0, "/f", INT32_MAX)), frame('0', "hello"));
    EXPECT_EQ(s.ask(fd, 'G', le32(1) + le32(INT32_MAX) + path_body("/f")), frame('0', "ello"));
    EXPECT_EQ(without_cap_notes(s.err()), "");
}

struct Malformed {
    const char *name;
    char type;
    std::string body;
};

class MalformedRequest : public testing::TestWithParam<Malformed> {};

// Refused with a bare "E", nothing said, the image untouched, and the
// connection still served.
TEST_P(MalformedRequest, IsRefusedAndChangesNothing) {
    Served s;
    ASSERT_TRUE(s.start());
    const int fd = s.connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.ask(fd, 'F', path_body("/f")), frame('0'));
    ASSERT_EQ(s.ask(fd, 'W', write_body("/f", "hello")), frame('0'));
    const std::string before = read_file(s.image);

    EXPECT_EQ(s.ask(fd, GetParam().type, GetParam().body), frame('E'));
    EXPECT_EQ(s.err(), "");
    EXPECT_EQ(read_file(s.image), before);
    EXPECT_EQ(s.ask(fd, 'R', read_body(0, "/f", 10)), frame('0', "hello"));
}

INSTANTIATE_TEST_SUITE_P(
    Server, MalformedRequest,
    testing::Values(
        Malformed{"read_empty", 'R', ""},
        Malformed{"read_shorter_than_its_head", 'R', "\0\0\0\0"s},
        // the zero after a received body is not part of it
        Malformed{"read_path_runs_to_the_end", 'R', "\0\0\0\0\0/f"s},
        Malformed{"read_count_cut_short", 'R', "\0\0\0\0\0/f\0\x05\0\0"s},
        Malformed{"read_negative_count", 'R', read_body(0, "/f", -1)},
        Malformed{"write_empty", 'W', ""},
        Malformed{"write_path_runs_to_the_end", 'W', "/f"}),
    NamedCase{});

}  // namespace
