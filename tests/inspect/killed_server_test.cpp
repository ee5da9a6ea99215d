// The images a server killed in the middle of a change leaves, repaired: the
// real server, killed at each of its writes of the image (kill_at.cpp)
// while it carries out one request, leaves at most lost space; dvol_fsck
// --repair frees all of it and says so, the checker then finds the image
// sound with nothing lost, and every file holds the bytes it held before
// the request, or those the whole request gives it (it was never
// acknowledged, so either is right).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>

#include "base.h"
#include "image.h"
#include "named.h"
#include "pattern.h"
#include "preload.h"
#include "process.h"
#include "tempdir.h"
#include "timed_peer.h"
#include "wire.h"

namespace {

constexpr int kDeadline = 30;  // seconds for any one wait on the server

struct File {
    std::string path;
    std::string bytes;
};

struct KillCase {
    const char *name;
    std::function<void(Mounted &)> setup;  // on the base volume, before the server
    std::string request;                   // the one message sent
    std::vector<File> before;              // the files as the setup leaves them
    std::vector<File> after;               // the same, the request carried out
    // everything `dvol_fsck --repair` may print on what a kill leaves, each
    // seen at some write: nothing of the request's yet in use, its new
    // blocks in use that nothing reaches, or linked past a length that the
    // kill kept from growing (the length is the request's last write)
    std::vector<std::string> outcomes;
};

std::string summary(int d, int f, uint64_t bytes, int used, int free_blocks) {
    return "dvol_fsck: v.img: " + std::to_string(d) + " directories, " + std::to_string(f) +
           " files, " + std::to_string(bytes) + " bytes in files, " + std::to_string(used) +
           " blocks used, " + std::to_string(free_blocks) + " free, 0 lost\n";
}

std::string nothing_made(const std::string &summary_line) {
    return "dvol_fsck: v.img: 0 changes made, 0 lost blocks freed\n" + summary_line;
}

// Whether every file of files reads exactly its bytes on the volume.
std::string holds(const std::string &path, const std::vector<File> &files) {
    Mounted m(path);
    if (!m.ok()) return "does not mount: " + std::to_string(m.result);
    for (const File &f : files) {
        std::string got(f.bytes.size() + 8, '\0');
        const int n = fat_read(&m.dev, &m.ctrl, f.path.c_str(), 0, int(got.size()), got.data());
        if (n != int(f.bytes.size()) || got.compare(0, size_t(n), f.bytes) != 0)
            return f.path + " reads " + std::to_string(n) + " bytes, not " +
                   std::to_string(f.bytes.size()) + " as known";
    }
    return "";
}

// Sends the request to the server in dir and reads its reply: what
// arrived, "" when the server died first.
std::string send_request(const std::string &dir, const std::string &request) {
    const int fd = connect_within(dir + "/tmp/dvolsock", kDeadline);
    if (fd < 0) return "no connection";
    std::string reply;
    exchange(fd, request, &reply);
    close(fd);
    return reply;
}

class KilledServer : public ::testing::TestWithParam<KillCase> {
  protected:
    TempDir dir;
    std::string path = dir.file("v.img");
    std::string img;

    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
        ASSERT_TRUE(make_base(path));
        {
            Mounted m(path);
            ASSERT_TRUE(m.ok());
            GetParam().setup(m);
        }
        img = read_file(path);
    }

    // The writes that the server makes of the image while it carries out
    // the request whole (and none before it).
    long writes_of_the_request() {
        const std::string log = dir.file("calls");
        Child server;
        {
            const Preload calls(KILL_AT_LIBRARY, {{"DVOL_CALL_LOG", log}});
            if (!start_server(&server, dir.path, "v.img")) return 0;
        }
        const std::string started = read_file(log);
        const long at_start = long(std::count(started.begin(), started.end(), 'w'));
        EXPECT_EQ(at_start, 0) << "the server wrote its image before any request";
        EXPECT_EQ(send_request(dir.path, GetParam().request), frame('0'));
        signal_child(server, SIGINT);
        EXPECT_EQ(wait_child(server), 1);
        const std::string calls = read_file(log);
        return long(std::count(calls.begin(), calls.end(), 'w'));
    }
};

TEST_P(KilledServer, AtEachWriteRepairFreesEveryLostBlock) {
    const KillCase &c = GetParam();
    EXPECT_EQ(holds(path, c.before), "");
    const long writes = writes_of_the_request();
    ASSERT_GT(writes, 0);
    EXPECT_EQ(holds(path, c.after), "") << "the request carried out whole";
    std::set<std::string> seen;
    for (long n = 1; n <= writes; n++) {
        const std::string at = "killed at write " + std::to_string(n) + " of " +
                               std::to_string(writes);
        write_file(path, img);
        Child server;
        {
            const Preload kill(KILL_AT_LIBRARY, {{"DVOL_KILL_AT", std::to_string(n)}});
            ASSERT_TRUE(start_server(&server, dir.path, "v.img")) << at;
        }
        EXPECT_EQ(send_request(dir.path, c.request), "") << at << ": a reply came";
        ASSERT_EQ(wait_child(server), 128 + SIGKILL) << at;

        // lost space at most: every line but the summary a warning
        const RunResult check = run({bin("dvol_fsck"), "v.img"}, dir.path);
        EXPECT_EQ(check.status, 0) << at << ":\n" << check.out;
        EXPECT_EQ(check.err, "") << at;

        const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
        EXPECT_EQ(r.status, 0) << at;
        EXPECT_EQ(r.err, "") << at;
        EXPECT_TRUE(std::find(c.outcomes.begin(), c.outcomes.end(), r.out) != c.outcomes.end())
            << at << ": the repair said\n" << r.out << "after the check's\n" << check.out;
        seen.insert(r.out);

        const RunResult again = run({bin("dvol_fsck"), "v.img"}, dir.path);
        EXPECT_EQ(again.out, r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1)) << at;
        EXPECT_EQ(again.status, 0) << at;
        const std::string was = holds(path, c.before), now = holds(path, c.after);
        EXPECT_TRUE(was.empty() || now.empty()) << at << ": " << was << "; " << now;
    }
    for (const std::string &outcome : c.outcomes)
        EXPECT_EQ(seen.count(outcome), 1u) << "no kill left what this repair says:\n" << outcome;
}

// n letters from seed: an append's data end at their first zero byte
std::string letters(uint32_t seed, size_t n) {
    std::string s = pattern(seed, n);
    for (char &ch : s) ch = char('a' + static_cast<unsigned char>(ch) % 26);
    return s;
}

const std::string SOUND = summary(3, 6, 205, 7, 9);
const std::string F_BYTES(200, 'f');
const std::string MORE = letters(31, 300);
const std::string FIRST = letters(32, 200);

const KillCase KILL_CASES[] = {
    // /g's block 4 holds 5 bytes: 300 more fill it and take blocks 7 and 8
    {"append_across_blocks", [](Mounted &) {}, write_message("/g", MORE),
     {{"/d/f", F_BYTES}, {"/g", "hello"}},
     {{"/d/f", F_BYTES}, {"/g", "hello" + MORE}},
     {nothing_made(SOUND),
      "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n"
      "dvol_fsck: v.img: 1 change made, 2 lost blocks freed\n" + SOUND,
      "dvol_fsck: /g: block 4: chain cut after this block (its link was 7)\n"
      "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n"
      "dvol_fsck: v.img: 2 changes made, 2 lost blocks freed\n" + SOUND}},
    // the empty /d/a1 gets its first block (7) and a second (8)
    {"first_append", [](Mounted &) {}, write_message("/d/a1", FIRST),
     {{"/d/f", F_BYTES}, {"/g", "hello"}, {"/d/a1", ""}},
     {{"/d/f", F_BYTES}, {"/g", "hello"}, {"/d/a1", FIRST}},
     {nothing_made(SOUND),
      "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n"
      "dvol_fsck: v.img: 1 change made, 2 lost blocks freed\n" + SOUND,
      "dvol_fsck: /d/a1: index 7 and len 0 set to 0 (an empty file)\n"
      "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n"
      "dvol_fsck: v.img: 2 changes made, 2 lost blocks freed\n" + SOUND}},
    // the root's first block is full once /n1 (block 7) is made: /n2 takes
    // a block for the root (8) and one of its own (9)
    {"mkdir_with_a_new_parent_block",
     [](Mounted &m) { ASSERT_EQ(fat_mkdir(&m.dev, &m.ctrl, "/n1"), 0); },
     path_message('D', "/n2"), {{"/d/f", F_BYTES}, {"/g", "hello"}},
     {{"/d/f", F_BYTES}, {"/g", "hello"}},
     {nothing_made(summary(4, 6, 205, 8, 8)),
      "dvol_fsck: v.img: block 8: freed 2 lost blocks (8 to 9)\n"
      "dvol_fsck: v.img: 1 change made, 2 lost blocks freed\n" + summary(4, 6, 205, 8, 8),
      "dvol_fsck: /: block 0: chain cut after this block (its link was 8)\n"
      "dvol_fsck: v.img: block 8: freed 2 lost blocks (8 to 9)\n"
      "dvol_fsck: v.img: 2 changes made, 2 lost blocks freed\n" + summary(4, 6, 205, 8, 8)}},
};

INSTANTIATE_TEST_SUITE_P(Requests, KilledServer, ::testing::ValuesIn(KILL_CASES), NamedCase{});

}  // namespace
