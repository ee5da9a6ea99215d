// Damaged images through all three programs: dvol_fsck's exact report, the
// server's refusal at start (one line, status 253, the image untouched),
// and dvol_fsck --repair, whose changes leave an image that checks sound,
// that the server serves, and whose sound files keep their bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>

#include "base.h"
#include "image.h"
#include "named.h"
#include "preload.h"
#include "scan.h"
#include "process.h"
#include "tempdir.h"

namespace {

using Damage = std::function<void(std::string &)>;

std::string summary(int d, int f, uint64_t bytes, int used, int free_blocks, int lost) {
    return "dvol_fsck: v.img: " + std::to_string(d) + " directories, " + std::to_string(f) +
           " files, " + std::to_string(bytes) + " bytes in files, " + std::to_string(used) +
           " blocks used, " + std::to_string(free_blocks) + " free, " + std::to_string(lost) +
           " lost\n";
}

const std::string SOUND_BASE = summary(3, 6, 205, 7, 9, 0);

// --repair's count of what it did, the line before its report.
std::string made(int changes, int freed) {
    return "dvol_fsck: v.img: " + std::to_string(changes) +
           (changes == 1 ? " change made, " : " changes made, ") + std::to_string(freed) +
           (freed == 1 ? " lost block freed\n" : " lost blocks freed\n");
}

// Entry pos of block b rewritten by change.
Damage edit(uint32_t b, uint32_t pos, std::function<void(dir_entry &)> change) {
    return [=](std::string &img) {
        const uint64_t off = slot_at(img, b, pos);
        dir_entry e = entry_at(img, off);
        change(e);
        put_entry(img, off, e);
    };
}

Damage rename_to(uint32_t b, uint32_t pos, std::string name) {
    return edit(b, pos, [=](dir_entry &e) {
        memset(e.name, 0, sizeof e.name);
        memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
    });
}

Damage link(uint32_t b, uint32_t to) {
    return [=](std::string &img) { put_u32(img, fat_at(b), to); };
}

Damage both(Damage a, Damage b) {
    return [=](std::string &img) {
        a(img);
        b(img);
    };
}

// A directory entry that names the root's block.
Damage names_root(uint32_t b, uint32_t pos) {
    return edit(b, pos, [](dir_entry &e) {
        e.attr = SUB_ENTRY;
        e.index = 0;
        e.len = 40;
    });
}

struct File {
    const char *path;
    std::string bytes;
};

const File F{"/d/f", std::string(200, 'f')};
const File G{"/g", "hello"};

struct Case {
    const char *name;
    Damage damage;
    std::string problems;  // dvol_fsck's lines before its summary
    std::string fsck_summary;
    std::string refusal;   // what the server names after "v.img is damaged: "
    std::string changes;   // --repair's lines before its count of changes
    int change_count;
    int freed;             // the lost blocks that its count says it freed
    std::string repaired;  // the summary after the repair
    std::vector<File> kept;
};

// A folder with tmp/ and the base image, damaged as the case says.
template <class C>
class DamagedImage : public ::testing::TestWithParam<C> {
  protected:
    TempDir dir;
    std::string path = dir.file("v.img");
    std::string img;

    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
        ASSERT_TRUE(make_base(path));
        img = read_file(path);
        this->GetParam().damage(img);
        write_file(path, img);
    }
};

class Damaged : public DamagedImage<Case> {};

TEST_P(Damaged, CheckReportsExactly) {
    const Case &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.problems + c.fsck_summary);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

TEST_P(Damaged, ServerRefusesInOneLine) {
    const RunResult r = run({bin("server"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "server: v.img is damaged: " + GetParam().refusal +
                         "; run dvol_fsck --repair v.img\n");
    EXPECT_EQ(r.status, 253);
    EXPECT_FALSE(file_exists(dir.file("tmp/dvolsock")));
    EXPECT_EQ(read_file(path), img) << "the refused start changed the image";
}

// dvol_info follows nothing that the check refuses: it ends, and shows.
TEST_P(Damaged, InfoShowsTheTreeAndEnds) {
    const RunResult r = run({bin("dvol_info"), "v.img", "/"}, dir.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_P(Damaged, RepairLeavesASoundServedImage) {
    const Case &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.changes + made(c.change_count, c.freed) + c.repaired);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    const RunResult again = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(again.out, c.repaired);
    EXPECT_EQ(again.status, 0);
    // a second repair finds nothing to change
    const RunResult twice = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(twice.out, made(0, 0) + c.repaired);

    {
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        for (const File &f : c.kept) {
            std::string got(f.bytes.size() + 8, '\0');
            const int n = fat_read(&m.dev, &m.ctrl, f.path, 0, int(got.size()), got.data());
            ASSERT_EQ(n, int(f.bytes.size())) << f.path;
            EXPECT_EQ(got.substr(0, size_t(n)), f.bytes) << f.path;
        }
    }
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
    signal_child(server, SIGINT);
    wait_child(server);
}

const Case CASES[] = {
    // a valid 4-byte name to the format, but no path can reach it
    {"slash_in_name", rename_to(0, 3, "../x"),
     "dvol_fsck: /: block 0: entry 3: name '..\\x2fx' holds a '/'\n", SOUND_BASE,
     "/: block 0: entry 3: name '..\\x2fx' holds a '/'",
     "dvol_fsck: /: entry 3: name '..\\x2fx' changed to 'bad1'\n", 1, 0, SOUND_BASE,
     {F, {"/bad1", "hello"}}},
    {"empty_name", rename_to(1, 3, ""),
     "dvol_fsck: /d: block 1: entry 3: empty name\n", SOUND_BASE,
     "/d: block 1: entry 3: empty name",
     "dvol_fsck: /d: entry 3: name '' changed to 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"nine_bytes_unterminated", rename_to(1, 3, "abcdefghi"),
     "dvol_fsck: /d: block 1: entry 3: name longer than 8 characters (no terminating 0)\n",
     SOUND_BASE, "/d: block 1: entry 3: name longer than 8 characters (no terminating 0)",
     "dvol_fsck: /d: entry 3: name 'abcdefghi' changed to 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"control_byte", rename_to(1, 3, "a\x01"),
     "dvol_fsck: /d: block 1: entry 3: name 'a\\x01' holds a control byte\n", SOUND_BASE,
     "/d: block 1: entry 3: name 'a\\x01' holds a control byte",
     "dvol_fsck: /d: entry 3: name 'a\\x01' changed to 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"delete_byte", rename_to(1, 3, "\x7f" "b"),
     "dvol_fsck: /d: block 1: entry 3: name '\\x7fb' holds a control byte\n", SOUND_BASE,
     "/d: block 1: entry 3: name '\\x7fb' holds a control byte",
     "dvol_fsck: /d: entry 3: name '\\x7fb' changed to 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"dot_beyond_the_first_two", rename_to(1, 3, "."),
     "dvol_fsck: /d: block 1: entry 3: name '.' out of place\n", summary(3, 5, 205, 7, 9, 0),
     "/d: block 1: entry 3: name '.' out of place",
     "dvol_fsck: /d: entry 3: '.' made an empty file named 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"dotdot_beyond_the_first_two", rename_to(1, 3, ".."),
     "dvol_fsck: /d: block 1: entry 3: name '..' out of place\n", summary(3, 5, 205, 7, 9, 0),
     "/d: block 1: entry 3: name '..' out of place",
     "dvol_fsck: /d: entry 3: '..' made an empty file named 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"two_files_one_name", rename_to(1, 4, "a1"),
     "dvol_fsck: /d: block 1: entry 4: second file named 'a1' (the first is entry 3)\n",
     SOUND_BASE, "/d: block 1: entry 4: second file named 'a1' (the first is entry 3)",
     "dvol_fsck: /d: entry 4: name 'a1' changed to 'bad1'\n", 1, 0, SOUND_BASE, {F, G}},
    {"attr_neither", edit(0, 3, [](dir_entry &e) { e.attr = 7; }),
     "dvol_fsck: /: block 0: entry 3: 'g' has attr 7, neither 2 (file) nor 3 (directory)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 5, 200, 6, 9, 1),
     "/: block 0: entry 3: 'g' has attr 7, neither 2 (file) nor 3 (directory)",
     "dvol_fsck: /: entry 3: 'g' made an empty file named 'bad1'\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, 1, summary(3, 6, 200, 6, 10, 0), {F}},
    {"directory_entry_len", edit(0, 2, [](dir_entry &e) { e.len = 60; }),
     "dvol_fsck: /: block 0: entry 2: directory 'd' has len 60, not 40\n", SOUND_BASE,
     "/: block 0: entry 2: directory 'd' has len 60, not 40",
     "dvol_fsck: /: entry 2: directory 'd' len 60 set to 40\n", 1, 0, SOUND_BASE, {F, G}},
    // a cycle: the tree would be endless, and every path below it too
    {"directory_names_root", names_root(1, 2),
     "dvol_fsck: /d/f: block 0: directory reached twice (also as /): a cycle or a second link\n"
     "dvol_fsck: v.img: block 2: lost: 2 blocks in use that nothing reaches (2 to 3)\n",
     summary(3, 5, 5, 5, 9, 2),
     "/d/f: block 0: directory reached twice (also as /): a cycle or a second link",
     "dvol_fsck: /d: directory 'f' made an empty file named 'bad1'\n"
     "dvol_fsck: v.img: block 2: freed 2 lost blocks (2 to 3)\n",
     2, 2, summary(3, 6, 5, 5, 11, 0), {G}},
    {"two_directories_name_root", both(names_root(0, 3), names_root(0, 4)),
     "dvol_fsck: /g: block 0: directory reached twice (also as /): a cycle or a second link\n"
     "dvol_fsck: /e: block 0: directory reached twice (also as /): a cycle or a second link\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n"
     "dvol_fsck: v.img: block 6: lost: 1 block in use that nothing reaches\n",
     summary(2, 5, 200, 5, 9, 2),
     "/g: block 0: directory reached twice (also as /): a cycle or a second link",
     "dvol_fsck: /: directory 'g' made an empty file named 'bad1'\n"
     "dvol_fsck: /: directory 'e' made an empty file named 'bad2'\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n"
     "dvol_fsck: v.img: block 6: freed 1 lost block\n",
     4, 2, summary(2, 7, 200, 5, 11, 0), {F}},
    // the next new file would be handed block 10 and the appends to /g
    // would overwrite it
    {"chain_into_a_free_block", link(4, 10),
     "dvol_fsck: /g: block 4: links to block 10, which the FAT calls free\n", SOUND_BASE,
     "/g: block 4: links to block 10, which the FAT calls free",
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 10)\n", 1, 0, SOUND_BASE,
     {F, G}},
    // an append to /g would overwrite /e's entries
    {"chain_into_a_directory", link(4, 6),
     "dvol_fsck: /g: block 6: block in two chains (also in /e)\n", SOUND_BASE,
     "/g: block 6: block in two chains (also in /e)",
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 6)\n", 1, 0, SOUND_BASE,
     {F, G}},
    // a read of /g would return /e's raw entries
    {"file_starts_in_a_directory", edit(0, 3, [](dir_entry &e) { e.index = 6; }),
     "dvol_fsck: /g: block 6: block in two chains (also in /e)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 6, 205, 6, 9, 1), "/g: block 6: block in two chains (also in /e)",
     "dvol_fsck: /g: index 6 and len 5 set to 0 (an empty file)\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, 1, summary(3, 6, 200, 6, 10, 0), {F, {"/g", ""}}},
    {"chain_loops_under_the_largest_len",
     both(edit(1, 2, [](dir_entry &e) { e.len = 0xFFFFFFFF; }), link(3, 2)),
     "dvol_fsck: /d/f: block 3: chain loops (links back to block 2)\n",
     summary(3, 6, 4294967300, 7, 9, 0), "/d/f: block 3: chain loops (links back to block 2)",
     "dvol_fsck: /d/f: len 4294967295 cut to 256\n"
     "dvol_fsck: /d/f: block 3: chain cut after this block (its link was 2)\n",
     2, 0, summary(3, 6, 261, 7, 9, 0), {G}},
    {"link_out_of_range", link(3, 99),
     "dvol_fsck: /d/f: block 3: FAT link 99 out of range (16 blocks)\n", SOUND_BASE,
     "/d/f: block 3: FAT link 99 out of range (16 blocks)",
     "dvol_fsck: /d/f: block 3: chain cut after this block (its link was 99)\n", 1, 0, SOUND_BASE,
     {F, G}},
    {"file_len_past_its_chain", edit(0, 3, [](dir_entry &e) { e.len = 300; }),
     "dvol_fsck: /g: block 4: len 300 needs 3 blocks, chain has 1\n",
     summary(3, 6, 500, 7, 9, 0), "/g: block 4: len 300 needs 3 blocks, chain has 1",
     "dvol_fsck: /g: len 300 cut to 128\n", 1, 0, summary(3, 6, 328, 7, 9, 0), {F}},
    {"file_len_without_a_block", edit(0, 3, [](dir_entry &e) { e.index = 0; }),
     "dvol_fsck: /g: len 5 needs 1 block, chain has 0\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 6, 205, 6, 9, 1), "/g: len 5 needs 1 block, chain has 0",
     "dvol_fsck: /g: index 0 and len 5 set to 0 (an empty file)\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, 1, summary(3, 6, 200, 6, 10, 0), {F}},
    // every request on /d would walk its chain a million times round
    {"dot_len_largest_over_a_loop",
     both(edit(1, 0, [](dir_entry &e) { e.len = 0xFFFFFFFF; }), link(5, 1)),
     "dvol_fsck: /d: block 1: '.' len 4294967295 is not a multiple of 20\n"
     "dvol_fsck: /d: block 5: chain loops (links back to block 1)\n",
     SOUND_BASE, "/d: block 1: '.' len 4294967295 is not a multiple of 20",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n"
     "dvol_fsck: /d: block 5: chain cut after this block (its link was 1)\n",
     2, 0, SOUND_BASE, {F, G}},
    {"dot_len_not_a_multiple_of_20", edit(1, 0, [](dir_entry &e) { e.len = 150; }),
     "dvol_fsck: /d: block 1: '.' len 150 is not a multiple of 20\n", SOUND_BASE,
     "/d: block 1: '.' len 150 is not a multiple of 20",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n", 1, 0, SOUND_BASE, {F, G}},
    // the slots past the last one written were never entries
    {"dot_len_past_its_chain", edit(1, 0, [](dir_entry &e) { e.len = 240; }),
     "dvol_fsck: /d: block 5: '.' len 240 needs 3 blocks, chain has 2\n", SOUND_BASE,
     "/d: block 5: '.' len 240 needs 3 blocks, chain has 2",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n", 1, 0, SOUND_BASE, {F, G}},
    {"directory_chain_short", link(1, FAT_EOC),
     "dvol_fsck: /d: block 1: '.' len 140 needs 2 blocks, chain has 1\n"
     "dvol_fsck: v.img: block 5: lost: 1 block in use that nothing reaches\n",
     summary(3, 5, 205, 6, 9, 1), "/d: block 1: '.' len 140 needs 2 blocks, chain has 1",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 120)\n"
     "dvol_fsck: v.img: block 5: freed 1 lost block\n",
     2, 1, summary(3, 5, 205, 6, 10, 0), {F, G}},
    {"dotdot_index", edit(1, 1, [](dir_entry &e) { e.index = 4; }),
     "dvol_fsck: /d: block 1: '..' index 4, not the parent's block 0\n", SOUND_BASE,
     "/d: block 1: '..' index 4, not the parent's block 0",
     "dvol_fsck: /d: block 1: '..' rewritten (index 0, len 40)\n", 1, 0, SOUND_BASE, {F, G}},
    {"root_block_free", link(0, FAT_FREE),
     "dvol_fsck: /: block 0: first block is free in the FAT\n", SOUND_BASE,
     "/: block 0: first block is free in the FAT",
     "dvol_fsck: /: block 0: chain cut after this block (its link was 0)\n", 1, 0, SOUND_BASE,
     {F, G}},
};

// Lines of a report that say damage: neither lost space nor the summary.
size_t damage_lines(const std::string &out) {
    size_t n = 0;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        const bool summary_line = line.find(" directories, ") != std::string::npos;
        if (!summary_line && line.find(": lost: ") == std::string::npos) n++;
    }
    return n;
}

// The last line of a program's output.
std::string last_line(const std::string &out) {
    const size_t from = out.rfind('\n', out.size() < 2 ? 0 : out.size() - 2);
    return from == std::string::npos ? out : out.substr(from + 1);
}

// Kills `dvol_fsck --repair` at each of its writes on img (put back in
// v.img of dir before each) and judges what every kill leaves: no more
// damage lines than damage_before, and a repair run again that ends sound,
// with the summary repaired (no lost space), and the kept files' bytes.
void killed_at_every_write(const TempDir &dir, const std::string &img, size_t damage_before,
                           const std::vector<File> &kept, const std::string &repaired) {
    const std::string path = dir.file("v.img");
    const std::string log = dir.file("calls");
    write_file(path, img);
    {
        const Preload calls(KILL_AT_LIBRARY, {{"DVOL_CALL_LOG", log}});
        ASSERT_EQ(run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path).status, 0);
    }
    const std::string order = read_file(log);
    const long writes = std::count(order.begin(), order.end(), 'w');
    ASSERT_GT(writes, 0);
    for (long n = 1; n <= writes; n++) {
        write_file(path, img);
        {
            const Preload kill(KILL_AT_LIBRARY, {{"DVOL_KILL_AT", std::to_string(n)}});
            ASSERT_EQ(run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path).status,
                      128 + SIGKILL);
        }
        const RunResult cut = run({bin("dvol_fsck"), "v.img"}, dir.path);
        EXPECT_LE(damage_lines(cut.out), damage_before) << "killed at write " << n << ":\n"
                                                        << cut.out;
        const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
        EXPECT_EQ(r.status, 0) << "killed at write " << n << ":\n" << r.out;
        EXPECT_EQ(last_line(r.out), repaired) << "killed at write " << n << ":\n" << r.out;
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        for (const File &f : kept) {
            // a file renamed by the repair is found under its new name only
            // once that write has landed
            if (std::string(f.path).rfind("/bad", 0) == 0) continue;
            std::string got(f.bytes.size() + 8, '\0');
            const int got_n = fat_read(&m.dev, &m.ctrl, f.path, 0, int(got.size()), got.data());
            ASSERT_EQ(got_n, int(f.bytes.size())) << f.path << " killed at write " << n;
            EXPECT_EQ(got.substr(0, size_t(got_n)), f.bytes) << f.path;
        }
    }
}

// Each step of a pass is durable before the next begins: the writes of a
// step, then one sync, and none left unsynced at the end.
TEST_P(Damaged, RepairSyncsBetweenItsSteps) {
    const std::string log = dir.file("calls");
    {
        const Preload calls(KILL_AT_LIBRARY, {{"DVOL_CALL_LOG", log}});
        ASSERT_EQ(run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path).status, 0);
    }
    const std::string order = read_file(log);
    EXPECT_FALSE(order.empty());
    EXPECT_EQ(order.back(), 's') << order;
    EXPECT_EQ(order.find("ss"), std::string::npos) << order;
}

// A repair killed at any of its writes leaves an image no worse than it
// found: no more damage, and a repair run again ends sound with the sound
// files' bytes.
TEST_P(Damaged, RepairKilledAtEveryWriteLeavesNoWorse) {
    const Case &c = GetParam();
    killed_at_every_write(dir, img, damage_lines(c.problems), c.kept, c.repaired);
}

INSTANTIATE_TEST_SUITE_P(Images, Damaged, ::testing::ValuesIn(CASES), NamedCase{});

// Blocks that a cut change leaves in use beyond what anything needs: lost
// space, a warning of the check (status 0) that the server serves, and
// that the repair gives back whole, chains cut back to their lengths first.
struct LostCase {
    const char *name;
    Damage damage;
    std::string report;   // everything the check prints
    std::string changes;  // --repair's lines before its count
    int change_count;
    int freed;
    std::vector<File> kept;
};

class Lost : public DamagedImage<LostCase> {};

TEST_P(Lost, CheckWarnsAndTheServerServes) {
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, GetParam().report);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
    signal_child(server, SIGINT);
    EXPECT_EQ(wait_child(server), 1);
}

TEST_P(Lost, RepairFreesEveryBlockAndKeepsTheBytes) {
    const LostCase &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.changes + made(c.change_count, c.freed) + SOUND_BASE);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const RunResult again = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(again.out, SOUND_BASE);
    EXPECT_EQ(again.status, 0);
    // every block the damage took is free again, as in the sound base
    const std::string repaired = read_file(path);
    for (uint32_t b = 7; b < BASE_BLOCKS; b++) EXPECT_EQ(fat_entry_at(repaired, b), FAT_FREE) << b;
    Mounted m(path);
    ASSERT_TRUE(m.ok());
    for (const File &f : c.kept) {
        std::string got(f.bytes.size() + 8, '\0');
        const int n = fat_read(&m.dev, &m.ctrl, f.path, 0, int(got.size()), got.data());
        ASSERT_EQ(n, int(f.bytes.size())) << f.path;
        EXPECT_EQ(got.substr(0, size_t(n)), f.bytes) << f.path;
    }
}

TEST_P(Lost, RepairKilledAtEveryWriteLeavesOnlyLostSpace) {
    killed_at_every_write(dir, img, 0, GetParam().kept, SOUND_BASE);
}

const File A1{"/d/a1", ""};

const LostCase LOST_CASES[] = {
    // an append cut after its links and before its length
    {"file_chain_past_its_len", both(link(4, 7), both(link(7, 8), link(8, FAT_EOC))),
     "dvol_fsck: /g: block 7: lost: 2 blocks linked past the 1 that len 5 needs\n" +
         summary(3, 6, 205, 7, 7, 2),
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 7)\n"
     "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n",
     2, 2, {F, G}},
    {"two_block_file_past_its_len", both(link(3, 9), link(9, FAT_EOC)),
     "dvol_fsck: /d/f: block 9: lost: 1 block linked past the 2 that len 200 needs\n" +
         summary(3, 6, 205, 7, 8, 1),
     "dvol_fsck: /d/f: block 3: chain cut after this block (its link was 9)\n"
     "dvol_fsck: v.img: block 9: freed 1 lost block\n",
     2, 1, {F, G}},
    // a first append cut between its first block's link and its length
    {"len_0_naming_a_chain", both(edit(1, 3, [](dir_entry &e) { e.index = 7; }),
                                  both(link(7, 8), link(8, FAT_EOC))),
     "dvol_fsck: /d/a1: block 7: lost: 2 blocks linked past the 0 that len 0 needs\n" +
         summary(3, 6, 205, 7, 7, 2),
     "dvol_fsck: /d/a1: index 7 and len 0 set to 0 (an empty file)\n"
     "dvol_fsck: v.img: block 7: freed 2 lost blocks (7 to 8)\n",
     2, 2, {F, G, A1}},
    // a creation cut after the parent's new block was linked, before its
    // '.' len counted the entry there
    {"directory_chain_past_its_dot_len", both(link(6, 11), link(11, FAT_EOC)),
     "dvol_fsck: /e: block 11: lost: 1 block linked past the 1 that '.' len 40 needs\n" +
         summary(3, 6, 205, 7, 8, 1),
     "dvol_fsck: /e: block 6: chain cut after this block (its link was 11)\n"
     "dvol_fsck: v.img: block 11: freed 1 lost block\n",
     2, 1, {F, G}},
    {"root_chain_past_its_dot_len", both(link(0, 14), link(14, FAT_EOC)),
     "dvol_fsck: /: block 14: lost: 1 block linked past the 1 that '.' len 100 needs\n" +
         summary(3, 6, 205, 7, 8, 1),
     "dvol_fsck: /: block 0: chain cut after this block (its link was 14)\n"
     "dvol_fsck: v.img: block 14: freed 1 lost block\n",
     2, 1, {F, G}},
    // both kinds at once, and a run that nothing reaches: one count of all
    {"past_lengths_and_unreached",
     both(both(link(4, 7), link(7, FAT_EOC)),
          both(both(link(5, 9), link(9, FAT_EOC)), both(link(12, 13), link(13, FAT_EOC)))),
     "dvol_fsck: /d: block 9: lost: 1 block linked past the 2 that '.' len 140 needs\n"
     "dvol_fsck: /g: block 7: lost: 1 block linked past the 1 that len 5 needs\n"
     "dvol_fsck: v.img: block 12: lost: 2 blocks in use that nothing reaches (12 to 13)\n" +
         summary(3, 6, 205, 7, 5, 4),
     "dvol_fsck: /d: block 5: chain cut after this block (its link was 9)\n"
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 7)\n"
     "dvol_fsck: v.img: block 7: freed 1 lost block\n"
     "dvol_fsck: v.img: block 9: freed 1 lost block\n"
     "dvol_fsck: v.img: block 12: freed 2 lost blocks (12 to 13)\n",
     5, 4, {F, G}},
};

INSTANTIATE_TEST_SUITE_P(Images, Lost, ::testing::ValuesIn(LOST_CASES), NamedCase{});


// A power cut between an append's first link and its length leaves a file of
// len 0 whose index names a block: lost space, which the server serves and
// the repair gives back.
TEST(LostSpace, IsServedAndRepairFreesIt) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    edit(0, 3, [](dir_entry &e) { e.len = 0; })(img);
    link(10, FAT_EOC)(img);
    write_file(path, img);
    const std::string lost = "dvol_fsck: /g: block 4: lost: 1 block linked past the 0 that len 0 "
                             "needs\n"
                             "dvol_fsck: v.img: block 10: lost: 1 block in use that nothing "
                             "reaches\n";
    const RunResult check = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(check.out, lost + summary(3, 6, 200, 6, 8, 2));
    EXPECT_EQ(check.status, 0);

    {
        Child server;
        ASSERT_TRUE(start_server(&server, dir.path, "v.img"));
        const RunResult read = run({bin("dvol_read"), "/d/f", "195", "5"}, dir.path);
        EXPECT_EQ(read.out, "dvol_read: read: /d/f \"fffff\"\n");
        EXPECT_EQ(read.status, 0);
        signal_child(server, SIGINT);
        wait_child(server);
    }

    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, "dvol_fsck: /g: index 4 and len 0 set to 0 (an empty file)\n"
                     "dvol_fsck: v.img: block 4: freed 1 lost block\n"
                     "dvol_fsck: v.img: block 10: freed 1 lost block\n"
                     "dvol_fsck: v.img: 3 changes made, 2 lost blocks freed\n" +
                         summary(3, 6, 200, 6, 10, 0));
    EXPECT_EQ(r.status, 0);
    const std::string repaired = read_file(path);
    EXPECT_EQ(fat_entry_at(repaired, 4), FAT_FREE);
    EXPECT_EQ(fat_entry_at(repaired, 10), FAT_FREE);
    EXPECT_EQ(entry_at(repaired, slot_at(repaired, 0, 3)).index, 0u);
}

// The server's lock keeps the repair off the image it serves: its FAT copy
// is the working FAT, which a change beside it would contradict.
TEST(Repair, RefusedWhileAServerHoldsTheImage) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    link(10, FAT_EOC)(img);
    write_file(path, img);
    Child server;
    ASSERT_TRUE(start_server(&server, dir.path, "v.img"));

    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "dvol_fsck: v.img is held by a running server: not repaired (stop it first)\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(path), img);
    signal_child(server, SIGINT);
    wait_child(server);
}

struct HeaderCase {
    const char *name;
    Damage damage;
    std::string out;  // everything --repair prints
    int status;
};

class RepairHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RepairHeader, MendsWhatItCanAndSaysWhatIsLeft) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    GetParam().damage(img);
    write_file(path, img);
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, GetParam().status);
    if (GetParam().status == 0) {
        EXPECT_EQ(read_file(path).size(), 2124u);
    }
}

const HeaderCase HEADER_CASES[] = {
    {"type_byte_and_longer", [](std::string &img) { img[0] = 'X'; img += "xyz"; },
     "dvol_fsck: v.img: type byte 0x58 set to 'F'\n"
     "dvol_fsck: v.img: cut from 2127 to 2124 bytes\n"
     "dvol_fsck: v.img: 2 changes made, 0 lost blocks freed\n" + SOUND_BASE, 0},
    {"shorter", [](std::string &img) { img.resize(1996); },
     "dvol_fsck: v.img: extended from 1996 to 2124 bytes\n"
     "dvol_fsck: v.img: 1 change made, 0 lost blocks freed\n" + SOUND_BASE, 0},
    // nothing says what the block size was: left as it is
    {"block_size", [](std::string &img) { put_u32(img, 4, 512); },
     "dvol_fsck: v.img: 0 changes made, 0 lost blocks freed\n"
     "dvol_fsck: v.img: block size 512 is not 128, 1024, 2048 or 4096\n" +
         summary(0, 0, 0, 0, 0, 0), 1},
};

INSTANTIATE_TEST_SUITE_P(Images, RepairHeader, ::testing::ValuesIn(HEADER_CASES), NamedCase{});

}  // namespace

namespace {

// A sync that fails stops the repair at once, saying so: nothing after it
// may land before what it was to make durable.
TEST(Repair, AFailingSyncStopsIt) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    rename_to(0, 3, "a/b")(img);
    link(10, FAT_EOC)(img);
    write_file(path, img);
    const Preload fails(KILL_AT_LIBRARY, {{"DVOL_SYNC_FAILS", "1"}});
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, "dvol_fsck: /: entry 3: name 'a\\x2fb' changed to 'bad1'\n");
    EXPECT_EQ(r.err, "dvol_fsck: v.img: cannot make the changes durable: Input/output error\n");
    EXPECT_EQ(r.status, 1);
    // the free of block 10 waits for the sync that failed
    EXPECT_EQ(fat_entry_at(read_file(path), 10), FAT_EOC);
}

// Whatever a seeded damage of the FAT and the first directories' blocks,
// the repair ends with a sound image, which a second repair leaves as it is.
TEST(Repair, SeededDamageEndsSound) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    const std::string sound = read_file(path);
    for (unsigned seed = 0; seed < 200; seed++) {
        const std::string img = seeded_damage(sound, seed);
        write_file(path, img);
        const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
        EXPECT_EQ(r.status, 0) << "seed " << seed << ":\n" << r.out << r.err;
        const RunResult again = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
        EXPECT_EQ(again.out.substr(0, again.out.find('\n') + 1),
                  "dvol_fsck: v.img: 0 changes made, 0 lost blocks freed\n")
            << "seed " << seed << ":\n" << r.out << again.out;
    }
}

}  // namespace

namespace {

// The server's check walks the FAT copy its mount holds, not the FAT on the
// disk: the one it will serve by.
TEST(ScanLoaded, JudgesTheFatItIsGiven) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    Mounted m(path);
    ASSERT_TRUE(m.ok());
    const uint64_t length = read_file(path).size();
    scan_volume sound;
    sound.image = "v.img";
    scan_loaded(&m.dev, length, m.ctrl.b_sector, m.ctrl.fat_ptr, &sound);
    EXPECT_EQ(scan_first_damage(&sound), nullptr);
    EXPECT_TRUE(sound.fat.empty());

    m.ctrl.fat_ptr[4] = 10;  // /g's block, linked to a free one in the copy only
    scan_volume copy;
    copy.image = "v.img";
    scan_loaded(&m.dev, length, m.ctrl.b_sector, m.ctrl.fat_ptr, &copy);
    const scan_problem *damage = scan_first_damage(&copy);
    ASSERT_NE(damage, nullptr);
    EXPECT_EQ(scan_problem_text(*damage),
              "/g: block 4: links to block 10, which the FAT calls free");
    m.ctrl.fat_ptr[4] = FAT_EOC;
}

}  // namespace
