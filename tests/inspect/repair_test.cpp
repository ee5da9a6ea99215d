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

#include "base.h"
#include "image.h"
#include "named.h"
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
    std::string repaired;  // the summary after the repair
    std::vector<File> kept;
};

class Damaged : public ::testing::TestWithParam<Case> {
  protected:
    TempDir dir;
    std::string path = dir.file("v.img");
    std::string img;

    void SetUp() override {
        ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
        ASSERT_TRUE(make_base(path));
        img = read_file(path);
        GetParam().damage(img);
        write_file(path, img);
    }
};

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

TEST_P(Damaged, RepairLeavesASoundServedImage) {
    const Case &c = GetParam();
    const RunResult r = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.changes + "dvol_fsck: v.img: " + std::to_string(c.change_count) +
                         (c.change_count == 1 ? " change" : " changes") + " made\n" +
                         c.repaired);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);

    const RunResult again = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(again.out, c.repaired);
    EXPECT_EQ(again.status, 0);
    // a second repair finds nothing to change
    const RunResult twice = run({bin("dvol_fsck"), "--repair", "v.img"}, dir.path);
    EXPECT_EQ(twice.out, "dvol_fsck: v.img: 0 changes made\n" + c.repaired);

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
     "dvol_fsck: /: entry 3: name '..\\x2fx' changed to 'bad1'\n", 1, SOUND_BASE,
     {F, {"/bad1", "hello"}}},
    {"empty_name", rename_to(1, 3, ""),
     "dvol_fsck: /d: block 1: entry 3: empty name\n", SOUND_BASE,
     "/d: block 1: entry 3: empty name",
     "dvol_fsck: /d: entry 3: name '' changed to 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"nine_bytes_unterminated", rename_to(1, 3, "abcdefghi"),
     "dvol_fsck: /d: block 1: entry 3: name longer than 8 characters (no terminating 0)\n",
     SOUND_BASE, "/d: block 1: entry 3: name longer than 8 characters (no terminating 0)",
     "dvol_fsck: /d: entry 3: name 'abcdefghi' changed to 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"control_byte", rename_to(1, 3, "a\x01"),
     "dvol_fsck: /d: block 1: entry 3: name 'a\\x01' holds a control byte\n", SOUND_BASE,
     "/d: block 1: entry 3: name 'a\\x01' holds a control byte",
     "dvol_fsck: /d: entry 3: name 'a\\x01' changed to 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"delete_byte", rename_to(1, 3, "\x7f" "b"),
     "dvol_fsck: /d: block 1: entry 3: name '\\x7fb' holds a control byte\n", SOUND_BASE,
     "/d: block 1: entry 3: name '\\x7fb' holds a control byte",
     "dvol_fsck: /d: entry 3: name '\\x7fb' changed to 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"dot_beyond_the_first_two", rename_to(1, 3, "."),
     "dvol_fsck: /d: block 1: entry 3: name '.' out of place\n", summary(3, 5, 205, 7, 9, 0),
     "/d: block 1: entry 3: name '.' out of place",
     "dvol_fsck: /d: entry 3: '.' made an empty file named 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"dotdot_beyond_the_first_two", rename_to(1, 3, ".."),
     "dvol_fsck: /d: block 1: entry 3: name '..' out of place\n", summary(3, 5, 205, 7, 9, 0),
     "/d: block 1: entry 3: name '..' out of place",
     "dvol_fsck: /d: entry 3: '..' made an empty file named 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"two_files_one_name", rename_to(1, 4, "a1"),
     "dvol_fsck: /d: block 1: entry 4: second file named 'a1' (the first is entry 3)\n",
     SOUND_BASE, "/d: block 1: entry 4: second file named 'a1' (the first is entry 3)",
     "dvol_fsck: /d: entry 4: name 'a1' changed to 'bad1'\n", 1, SOUND_BASE, {F, G}},
    {"attr_neither", edit(0, 3, [](dir_entry &e) { e.attr = 7; }),
     "dvol_fsck: /: block 0: entry 3: 'g' has attr 7, neither 2 (file) nor 3 (directory)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 5, 200, 6, 9, 1),
     "/: block 0: entry 3: 'g' has attr 7, neither 2 (file) nor 3 (directory)",
     "dvol_fsck: /: entry 3: 'g' made an empty file named 'bad1'\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, summary(3, 6, 200, 6, 10, 0), {F}},
    {"directory_entry_len", edit(0, 2, [](dir_entry &e) { e.len = 60; }),
     "dvol_fsck: /: block 0: entry 2: directory 'd' has len 60, not 40\n", SOUND_BASE,
     "/: block 0: entry 2: directory 'd' has len 60, not 40",
     "dvol_fsck: /: entry 2: directory 'd' len 60 set to 40\n", 1, SOUND_BASE, {F, G}},
    // a cycle: the tree would be endless, and every path below it too
    {"directory_names_root", names_root(1, 2),
     "dvol_fsck: /d/f: block 0: directory reached twice (also as /): a cycle or a second link\n"
     "dvol_fsck: v.img: block 2: lost: 2 blocks in use that nothing reaches (2 to 3)\n",
     summary(3, 5, 5, 5, 9, 2),
     "/d/f: block 0: directory reached twice (also as /): a cycle or a second link",
     "dvol_fsck: /d: directory 'f' made an empty file named 'bad1'\n"
     "dvol_fsck: v.img: block 2: freed 2 lost blocks (2 to 3)\n",
     2, summary(3, 6, 5, 5, 11, 0), {G}},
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
     4, summary(2, 7, 200, 5, 11, 0), {F}},
    // the next new file would be handed block 10 and the appends to /g
    // would overwrite it
    {"chain_into_a_free_block", link(4, 10),
     "dvol_fsck: /g: block 4: links to block 10, which the FAT calls free\n", SOUND_BASE,
     "/g: block 4: links to block 10, which the FAT calls free",
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 10)\n", 1, SOUND_BASE,
     {F, G}},
    // an append to /g would overwrite /e's entries
    {"chain_into_a_directory", link(4, 6),
     "dvol_fsck: /g: block 6: block in two chains (also in /e)\n", SOUND_BASE,
     "/g: block 6: block in two chains (also in /e)",
     "dvol_fsck: /g: block 4: chain cut after this block (its link was 6)\n", 1, SOUND_BASE,
     {F, G}},
    // a read of /g would return /e's raw entries
    {"file_starts_in_a_directory", edit(0, 3, [](dir_entry &e) { e.index = 6; }),
     "dvol_fsck: /g: block 6: block in two chains (also in /e)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 6, 205, 6, 9, 1), "/g: block 6: block in two chains (also in /e)",
     "dvol_fsck: /g: index 6 and len 5 set to 0 (an empty file)\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, summary(3, 6, 200, 6, 10, 0), {F, {"/g", ""}}},
    {"chain_loops_under_the_largest_len",
     both(edit(1, 2, [](dir_entry &e) { e.len = 0xFFFFFFFF; }), link(3, 2)),
     "dvol_fsck: /d/f: block 3: chain loops (links back to block 2)\n",
     summary(3, 6, 4294967300, 7, 9, 0), "/d/f: block 3: chain loops (links back to block 2)",
     "dvol_fsck: /d/f: len 4294967295 cut to 256\n"
     "dvol_fsck: /d/f: block 3: chain cut after this block (its link was 2)\n",
     2, summary(3, 6, 261, 7, 9, 0), {G}},
    {"link_out_of_range", link(3, 99),
     "dvol_fsck: /d/f: block 3: FAT link 99 out of range (16 blocks)\n", SOUND_BASE,
     "/d/f: block 3: FAT link 99 out of range (16 blocks)",
     "dvol_fsck: /d/f: block 3: chain cut after this block (its link was 99)\n", 1, SOUND_BASE,
     {F, G}},
    {"file_len_past_its_chain", edit(0, 3, [](dir_entry &e) { e.len = 300; }),
     "dvol_fsck: /g: block 4: len 300 needs 3 blocks, chain has 1\n",
     summary(3, 6, 500, 7, 9, 0), "/g: block 4: len 300 needs 3 blocks, chain has 1",
     "dvol_fsck: /g: len 300 cut to 128\n", 1, summary(3, 6, 328, 7, 9, 0), {F}},
    {"file_len_without_a_block", edit(0, 3, [](dir_entry &e) { e.index = 0; }),
     "dvol_fsck: /g: len 5 needs 1 block, chain has 0\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n",
     summary(3, 6, 205, 6, 9, 1), "/g: len 5 needs 1 block, chain has 0",
     "dvol_fsck: /g: index 0 and len 5 set to 0 (an empty file)\n"
     "dvol_fsck: v.img: block 4: freed 1 lost block\n",
     2, summary(3, 6, 200, 6, 10, 0), {F}},
    // every request on /d would walk its chain a million times round
    {"dot_len_largest_over_a_loop",
     both(edit(1, 0, [](dir_entry &e) { e.len = 0xFFFFFFFF; }), link(5, 1)),
     "dvol_fsck: /d: block 1: '.' len 4294967295 is not a multiple of 20\n"
     "dvol_fsck: /d: block 5: chain loops (links back to block 1)\n",
     SOUND_BASE, "/d: block 1: '.' len 4294967295 is not a multiple of 20",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n"
     "dvol_fsck: /d: block 5: chain cut after this block (its link was 1)\n",
     2, SOUND_BASE, {F, G}},
    {"dot_len_not_a_multiple_of_20", edit(1, 0, [](dir_entry &e) { e.len = 150; }),
     "dvol_fsck: /d: block 1: '.' len 150 is not a multiple of 20\n", SOUND_BASE,
     "/d: block 1: '.' len 150 is not a multiple of 20",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n", 1, SOUND_BASE, {F, G}},
    // the slots past the last one written were never entries
    {"dot_len_past_its_chain", edit(1, 0, [](dir_entry &e) { e.len = 240; }),
     "dvol_fsck: /d: block 5: '.' len 240 needs 3 blocks, chain has 2\n", SOUND_BASE,
     "/d: block 5: '.' len 240 needs 3 blocks, chain has 2",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 140)\n", 1, SOUND_BASE, {F, G}},
    {"directory_chain_short", link(1, FAT_EOC),
     "dvol_fsck: /d: block 1: '.' len 140 needs 2 blocks, chain has 1\n"
     "dvol_fsck: v.img: block 5: lost: 1 block in use that nothing reaches\n",
     summary(3, 5, 205, 6, 9, 1), "/d: block 1: '.' len 140 needs 2 blocks, chain has 1",
     "dvol_fsck: /d: block 1: '.' rewritten (index 1, len 120)\n"
     "dvol_fsck: v.img: block 5: freed 1 lost block\n",
     2, summary(3, 5, 205, 6, 10, 0), {F, G}},
    {"dotdot_index", edit(1, 1, [](dir_entry &e) { e.index = 4; }),
     "dvol_fsck: /d: block 1: '..' index 4, not the parent's block 0\n", SOUND_BASE,
     "/d: block 1: '..' index 4, not the parent's block 0",
     "dvol_fsck: /d: block 1: '..' rewritten (index 0, len 40)\n", 1, SOUND_BASE, {F, G}},
    {"root_block_free", link(0, FAT_FREE),
     "dvol_fsck: /: block 0: first block is free in the FAT\n", SOUND_BASE,
     "/: block 0: first block is free in the FAT",
     "dvol_fsck: /: block 0: chain cut after this block (its link was 0)\n", 1, SOUND_BASE,
     {F, G}},
};

INSTANTIATE_TEST_SUITE_P(Images, Damaged, ::testing::ValuesIn(CASES), NamedCase{});

}  // namespace
