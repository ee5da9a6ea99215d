// dvol_fsck on sound, damaged and unreadable images: the exact lines it
// prints and its exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "base.h"
#include "blocks.h"
#include "image.h"
#include "named.h"
#include "process.h"
#include "tempdir.h"

namespace {

// The image name is part of the text, so the tests that use this must call their file v.img. Used,
// free and lost blocks do not overlap: in the base volume 7 + 9 + 0 = 16, and with one block cut
// off 6 + 9 + 1 = 16.
std::string summary(int d, int f, int bytes, int used, int free_blocks, int lost) {
    return "dvol_fsck: v.img: " + std::to_string(d) + " directories, " + std::to_string(f) +
           " files, " + std::to_string(bytes) + " bytes in files, " + std::to_string(used) +
           " blocks used, " + std::to_string(free_blocks) + " free, " + std::to_string(lost) +
           " lost\n";
}

// Also the expected last line for damage that leaves the walk complete. Both constants must be
// defined above the DAMAGE table, which copies them while the program starts.
const std::string SOUND_BASE = summary(3, 6, 205, 7, 9, 0);
// Expected when the header or the FAT is unusable: the tree is not walked, so even the root is not
// counted.
const std::string NOTHING = summary(0, 0, 0, 0, 0, 0);

using Damage = std::function<void(std::string &)>;

// Rewrites one field of the entry at off.
Damage edit(std::function<uint64_t(const std::string &)> where,
            std::function<void(dir_entry &)> change) {
    // Captures by value because the closure is stored in a static table and runs long after this
    // call has returned. The offset is worked out only then, when there is an image to look in.
    return [=](std::string &img) {
        const uint64_t off = where(img);
        dir_entry e = entry_at(img, off);
        change(e);
        put_entry(img, off, e);
    };
}

// Returns a function rather than a number, since slot_at() needs an image and the table is built
// before one exists. With a 12-byte header, a 64-byte FAT and 128-byte blocks, slot(1, 3) comes to
// 76 + 128 + 60 = 264.
std::function<uint64_t(const std::string &)> slot(uint32_t b, uint32_t pos) {
    return [=](const std::string &img) { return slot_at(img, b, pos); };
}

// Overwrites one FAT entry and nothing else: link(3, 99) puts 99 at offset 12 + 3 * 4 = 24. What
// the old link led to stays marked as in use, which is why cutting a chain also yields a "lost"
// line.
Damage link(uint32_t b, uint32_t to) {
    return [=](std::string &img) { put_u32(img, fat_at(b), to); };
}

// The closure keeps the pointer and not the text, so name must be a string literal or live as
// long.
Damage rename_to(uint32_t b, uint32_t pos, const char *name) {
    return edit(slot(b, pos), [=](dir_entry &e) {
        // Clearing first removes the rest of a longer old name. The copy stops at the field's
        // size, so a name that fills the field has no terminating 0, which name_too_long depends
        // on, and the fields after it stay untouched.
        memset(e.name, 0, sizeof e.name);
        memcpy(e.name, name, std::min(strlen(name), sizeof e.name));
    });
}

// status is 1 as soon as one line reports damage. It is 0 when lost blocks are the only finding.
struct Case {
    const char *name;
    Damage damage;
    std::string out;  // everything fsck prints
    int status;
};

class FsckDamage : public ::testing::TestWithParam<Case> {};

TEST_P(FsckDamage, ReportsExactlyAndExits) {
    const Case &c = GetParam();
    TempDir dir;
    const std::string path = dir.file("v.img");
    // An ASSERT, because the block numbers in the table mean nothing if the volume was not built.
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    c.damage(img);
    write_file(path, img);

    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
    // Compares with the damaged bytes, not the sound ones: without --repair the program must leave
    // even a broken image as it found it.
    EXPECT_EQ(read_file(path), img) << "the check changed the image";
}

// The figures follow from the base layout, 12 + 16 * 4 + 16 * 128 = 2124 bytes. Cutting it to 1996
// removes just block 15, which is free, so the counts stay; 150 falls inside the root's block (76
// to 203) and 40 inside the FAT. 40000000 blocks of 128 bytes need 12 + 160000000 + 5120000000 =
// 5280000012 bytes. In file_chain_short the total is 200 + 300 = 500, because file bytes are
// summed from len, whatever the chain holds.
const Case DAMAGE[] = {
    {"block_size", [](std::string &img) { put_u32(img, 4, 512); },
     "dvol_fsck: v.img: block size 512 is not 128, 1024, 2048 or 4096\n" + NOTHING, 1},
    {"block_count_zero", [](std::string &img) { put_u32(img, 8, 0); },
     "dvol_fsck: v.img: block count is 0\n" + NOTHING, 1},
    {"beyond_4_gib", [](std::string &img) { put_u32(img, 8, 40000000); },
     "dvol_fsck: v.img: header describes 5280000012 bytes, more than 4 GiB\n" + NOTHING, 1},
    // the mount lets any type byte pass; only 'F' is a volume
    {"type_byte", [](std::string &img) { img[0] = 'X'; },
     "dvol_fsck: v.img: type byte is 0x58, not 'F'\n" + SOUND_BASE, 1},
    {"type_byte_zero_and_image_short", [](std::string &img) { img[0] = 0; img.resize(1996); },
     "dvol_fsck: v.img: type byte is 0x00, not 'F'\n"
     "dvol_fsck: v.img: image is 1996 bytes, header says 2124\n" + SOUND_BASE, 1},
    {"image_longer", [](std::string &img) { img += 'x'; },
     "dvol_fsck: v.img: image is 2125 bytes, header says 2124\n" + SOUND_BASE, 1},
    {"image_ends_in_fat", [](std::string &img) { img.resize(40); },
     "dvol_fsck: v.img: image is 40 bytes, header says 2124\n" + NOTHING, 1},
    {"image_ends_in_root", [](std::string &img) { img.resize(150); },
     "dvol_fsck: v.img: image is 150 bytes, header says 2124\n"
     "dvol_fsck: /: block 0: block lies past the end of the image\n"
     "dvol_fsck: v.img: block 1: lost: 6 blocks in use that nothing reaches (1 to 6)\n" +
         summary(1, 0, 0, 1, 9, 6),
     1},
    {"link_out_of_range", link(3, 99),
     "dvol_fsck: /d/f: block 3: FAT link 99 out of range (16 blocks)\n" + SOUND_BASE, 1},
    {"link_out_of_range_cuts_chain", link(2, 99),
     "dvol_fsck: /d/f: block 2: FAT link 99 out of range (16 blocks)\n"
     "dvol_fsck: /d/f: block 2: len 200 needs 2 blocks, chain has 1\n"
     "dvol_fsck: v.img: block 3: lost: 1 block in use that nothing reaches\n" +
         summary(3, 6, 205, 6, 9, 1),
     1},
    // a link that nothing reaches still has no path to be named by
    {"unreached_link_out_of_range", link(10, 99),
     "dvol_fsck: v.img: block 10: FAT link 99 out of range (16 blocks)\n"
     "dvol_fsck: v.img: block 10: lost: 1 block in use that nothing reaches\n" +
         summary(3, 6, 205, 7, 8, 1),
     1},
    {"chain_loops", link(3, 2),
     "dvol_fsck: /d/f: block 3: chain loops (links back to block 2)\n" + SOUND_BASE, 1},
    {"block_in_two_chains", edit(slot(0, 3), [](dir_entry &e) { e.index = 3; }),
     "dvol_fsck: /d/f: block 3: block in two chains (also in /g)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n" +
         summary(3, 6, 205, 6, 9, 1),
     1},
    {"root_block_free", link(0, 0),
     "dvol_fsck: /: block 0: first block is free in the FAT\n" + SOUND_BASE, 1},
    {"dot_index", edit(slot(1, 0), [](dir_entry &e) { e.index = 5; }),
     "dvol_fsck: /d: block 1: '.' index 5, not the directory's own block 1\n" + SOUND_BASE, 1},
    {"dot_name", rename_to(1, 0, "x"),
     "dvol_fsck: /d: block 1: entry 0 is 'x', not '.'\n" + SOUND_BASE, 1},
    {"dotdot_index", edit(slot(1, 1), [](dir_entry &e) { e.index = 4; }),
     "dvol_fsck: /d: block 1: '..' index 4, not the parent's block 0\n" + SOUND_BASE, 1},
    {"dotdot_attr", edit(slot(1, 1), [](dir_entry &e) { e.attr = FILE_ENTRY; }),
     "dvol_fsck: /d: block 1: '..' has attr 2, not 3\n" + SOUND_BASE, 1},
    {"directory_chain_short", link(1, FAT_EOC),
     "dvol_fsck: /d: block 1: '.' len 140 needs 2 blocks, chain has 1\n"
     "dvol_fsck: v.img: block 5: lost: 1 block in use that nothing reaches\n" +
         summary(3, 5, 205, 6, 9, 1),
     1},
    {"empty_name", rename_to(1, 3, ""),
     "dvol_fsck: /d: block 1: entry 3: empty name\n" + SOUND_BASE, 1},
    {"name_too_long", rename_to(1, 3, "abcdefghi"),
     "dvol_fsck: /d: block 1: entry 3: name longer than 8 characters (no terminating 0)\n" +
         SOUND_BASE,
     1},
    {"dotdot_out_of_place", rename_to(1, 3, ".."),
     "dvol_fsck: /d: block 1: entry 3: name '..' out of place\n" + summary(3, 5, 205, 7, 9, 0),
     1},
    {"two_files_one_name", rename_to(1, 4, "a1"),
     "dvol_fsck: /d: block 1: entry 4: second file named 'a1' (the first is entry 3)\n" +
         SOUND_BASE,
     1},
    {"two_directories_one_name", rename_to(0, 4, "d"),
     "dvol_fsck: /: block 0: entry 4: second directory named 'd' (the first is entry 2)\n" +
         SOUND_BASE,
     1},
    {"file_chain_short", edit(slot(0, 3), [](dir_entry &e) { e.len = 300; }),
     "dvol_fsck: /g: block 4: len 300 needs 3 blocks, chain has 1\n" +
         summary(3, 6, 500, 7, 9, 0),
     1},
    {"file_without_block", edit(slot(0, 3), [](dir_entry &e) { e.index = 0; }),
     "dvol_fsck: /g: len 5 needs 1 block, chain has 0\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n" +
         summary(3, 6, 205, 6, 9, 1),
     1},

    {"directory_entry_len", edit(slot(0, 2), [](dir_entry &e) { e.len = 60; }),
     "dvol_fsck: /: block 0: entry 2: directory 'd' has len 60, not 40\n" + SOUND_BASE, 1},
    {"attr_neither", edit(slot(0, 3), [](dir_entry &e) { e.attr = 7; }),
     "dvol_fsck: /: block 0: entry 3: 'g' has attr 7, neither 2 (file) nor 3 (directory)\n"
     "dvol_fsck: v.img: block 4: lost: 1 block in use that nothing reaches\n" +
         summary(3, 5, 200, 6, 9, 1),
     1},
    // an entry that names the root must not send the walk round for ever
    {"entry_names_root", edit(slot(1, 2), [](dir_entry &e) {
         // Turns /d/f into a directory entry whose attr and len are right, so that the cycle is
         // the one thing wrong with it. The file's 200 bytes leave the total and its blocks 2 and
         // 3 become lost; the repeated root is not counted again, so directories stay at 3.
         e.attr = SUB_ENTRY;
         e.index = 0;
         e.len = 40;
     }),
     "dvol_fsck: /d/f: block 0: directory reached twice (also as /): a cycle or a second link\n"
     "dvol_fsck: v.img: block 2: lost: 2 blocks in use that nothing reaches (2 to 3)\n" +
         summary(3, 5, 5, 5, 9, 2),
     1},
    // lost space alone is a warning: the image stays sound
    {"lost_block", link(10, FAT_EOC),
     "dvol_fsck: v.img: block 10: lost: 1 block in use that nothing reaches\n" +
         summary(3, 6, 205, 7, 8, 1),
     0},
    {"lost_run", [](std::string &img) {
         // Three separate one-block chains, yet they are reported on one line because their
         // numbers are consecutive. Free blocks drop from 9 to 6.
         for (uint32_t b : {10u, 11u, 12u}) put_u32(img, fat_at(b), FAT_EOC);
     },
     "dvol_fsck: v.img: block 10: lost: 3 blocks in use that nothing reaches (10 to 12)\n" +
         summary(3, 6, 205, 7, 6, 3),
     0},
    {"file_chain_long", [](std::string &img) {
         // /g's 5 bytes fit in block 4, so block 10 is surplus. It gets its own end mark to close
         // the longer chain, and counts as lost rather than used.
         put_u32(img, fat_at(4), 10);
         put_u32(img, fat_at(10), FAT_EOC);
     },
     "dvol_fsck: /g: block 10: lost: 1 block linked past the 1 that len 5 needs\n" +
         summary(3, 6, 205, 7, 8, 1),
     0},
    // a first block written before the length, the length cut off
    {"empty_file_with_block", edit(slot(0, 3), [](dir_entry &e) { e.len = 0; }),
     "dvol_fsck: /g: block 4: lost: 1 block linked past the 0 that len 0 needs\n" +
         summary(3, 6, 200, 6, 9, 1),
     0},
    {"directory_chain_long", edit(slot(1, 0), [](dir_entry &e) { e.len = 120; }),
     "dvol_fsck: /d: block 5: lost: 1 block linked past the 1 that '.' len 120 needs\n" +
         summary(3, 5, 205, 6, 9, 1),
     0},
};

INSTANTIATE_TEST_SUITE_P(Images, FsckDamage, ::testing::ValuesIn(DAMAGE), NamedCase{});

// Checks the volume that the damage cases start from. If this fails, look here first, since their
// expected counts rest on the same figures.
TEST(Fsck, BaseVolumeIsSound) {
    TempDir dir;
    ASSERT_TRUE(make_base(dir.file("v.img")));
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, SOUND_BASE);
    EXPECT_EQ(r.status, 0);
}

// The parameter is the block size.
class FsckFresh : public ::testing::TestWithParam<int> {};

TEST_P(FsckFresh, FreshImageIsSound) {
    TempDir dir;
    ASSERT_TRUE(make_image(dir.file("v.img"), GetParam(), 8));
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    // The root takes one block of the 8, and nothing else is allocated yet.
    EXPECT_EQ(r.out, summary(1, 0, 0, 1, 7, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FsckFresh, ::testing::ValuesIn(kBlockSizes));

// The smallest volume that can be sound, as a block count of 0 is damage. The root fills it and
// leaves 0 free.
TEST(Fsck, SingleBlockVolumeIsSound) {
    TempDir dir;
    ASSERT_TRUE(make_image(dir.file("v.img"), 128, 1));
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, summary(1, 0, 0, 1, 0, 0));
    EXPECT_EQ(r.status, 0);
}

class FsckBusy : public ::testing::TestWithParam<int> {};

// Many creations and interleaved appends, with refusals among them (names
// taken, no space left), leave an image that checks sound with exactly the
// tree that was built.
TEST_P(FsckBusy, ImageAfterManyOperationsIsSound) {
    // The block size also seeds the generator below, so each size gets its own sequence of writes.
    const int size = GetParam();
    constexpr uint32_t blocks = 96;
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_image(path, size, blocks));
    // Starts at 1 for the root, which the check counts as a directory.
    int directories = 1, files = 0;
    uint64_t bytes = 0;
    {
        // The inner scope ends the mount before the image file is read back and checked.
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        for (const char *d : {"/a", "/a/b", "/a/b/c", "/z"}) {
            ASSERT_EQ(fat_mkdir(&m.dev, &m.ctrl, d), 0) << d;
            directories++;
        }
        // Refused as a duplicate and so not counted: a second entry left behind would show in the
        // summary.
        ASSERT_EQ(fat_mkdir(&m.dev, &m.ctrl, "/a"), EFDAE);
        std::vector<std::string> names;
        for (int i = 0; i < 14; i++) {
            // Spreads the files over /a, /a/b/c and the root, where the empty prefix gives names
            // such as "/f2". With 128-byte blocks these directories outgrow one block: /a holds 3
            // + 5 entries, 8 * 20 = 160 bytes.
            const std::string dir_of = i % 3 == 0 ? "/a" : i % 3 == 1 ? "/a/b/c" : "";
            names.push_back(dir_of + "/f" + std::to_string(i));
            ASSERT_EQ(fat_open(&m.dev, &m.ctrl, names.back().c_str()), 0) << names.back();
            files++;
        }
        ASSERT_EQ(fat_open(&m.dev, &m.ctrl, names[0].c_str()), EFDAE);
        std::mt19937 gen(size);
        // Seven bytes more than two blocks, so an append of 1 to 2 * size + 7 bytes may stay
        // inside a block or run across several.
        const std::string data(2 * size + 7, 'q');
        for (int round = 0; round < 40; round++) {
            const std::string &name = names[gen() % names.size()];
            const int len = int(gen() % data.size()) + 1;
            const int r = fat_write(&m.dev, &m.ctrl, name.c_str(), data.data(), len);
            ASSERT_TRUE(r == 0 || r == ENMSD) << r;
            // Only accepted writes count, so the final byte total also proves that a refused one
            // added nothing to a file's length.
            if (r == 0) bytes += len;
        }
        // one append that cannot fit: refused, with the FAT re-read
        const std::string huge(size_t(blocks) * size, 'h');
        // As many bytes as the volume has block space in all, while the directories already hold
        // some of it. Blocks kept by the refused write would turn up as lost in the summary, which
        // expects 0.
        ASSERT_EQ(fat_write(&m.dev, &m.ctrl, "/f2", huge.data(), int(huge.size())), ENMSD);
    }
    const std::string img = read_file(path);
    int used = 0;
    // Counted from the FAT itself, since the number depends on how the random appends fell.
    // Together with 0 lost it shows that the walk reached each block marked in use.
    for (uint32_t b = 0; b < blocks; b++) used += fat_entry_at(img, b) != FAT_FREE;

    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, summary(directories, files, int(bytes), used, int(blocks) - used, 0));
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, FsckBusy, ::testing::ValuesIn(kBlockSizes));

// Whatever the damage, both programs end with one of their statuses: no
// crash, no endless walk (the test's TIMEOUT ends a hang).
TEST(Fsck, SeededDamageNeverCrashes) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    const std::string sound = read_file(path);
    for (unsigned seed = 0; seed < 100; seed++) {
        // Starts from the sound image each time, so damage does not pile up and a failing seed can
        // be studied alone.
        const std::string img = seeded_damage(sound, seed);
        write_file(path, img);
        const RunResult f = run({bin("dvol_fsck"), "v.img"}, dir.path);
        // Status 2 is not accepted: the damage touches the FAT and the first two blocks but never
        // the header or the file's size, so the image stays readable.
        EXPECT_TRUE(f.status == 0 || f.status == 1) << "seed " << seed << ": " << f.status;
        const RunResult i = run({bin("dvol_info"), "v.img", "/"}, dir.path);
        EXPECT_TRUE(i.status == 0 || i.status == 1) << "seed " << seed << ": " << i.status;
    }
}

// make is given the path where the image should be and may put something there or leave it
// missing.
struct Unreadable {
    const char *name;
    std::function<void(const std::string &)> make;
    std::string err;
};

class FsckUnreadable : public ::testing::TestWithParam<Unreadable> {};

TEST_P(FsckUnreadable, ExitsTwoWithReason) {
    TempDir dir;
    GetParam().make(dir.file("v.img"));
    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    // The reason goes to standard error and no summary is printed, whereas findings about a
    // readable image go to standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, 2);
}

// "short" passes its length of 5 because the text holds zero bytes, at the first of which a plain
// literal would end. A directory can be opened for reading but not read, hence "cannot read" there
// and "cannot open" for a missing file.
const Unreadable UNREADABLE[] = {
    {"missing", [](const std::string &) {},
     "dvol_fsck: v.img: cannot open: No such file or directory\n"},
    {"empty", [](const std::string &p) { write_file(p, ""); },
     "dvol_fsck: v.img: 0 bytes, shorter than the 12-byte header\n"},
    {"short", [](const std::string &p) { write_file(p, std::string("F\0\0\0\x80", 5)); },
     "dvol_fsck: v.img: 5 bytes, shorter than the 12-byte header\n"},
    {"directory", [](const std::string &p) { mkdir(p.c_str(), 0700); },
     "dvol_fsck: v.img: cannot read: Is a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Images, FsckUnreadable, ::testing::ValuesIn(UNREADABLE), NamedCase{});

// args leaves out the program's own path, which the test puts in front.
struct WrongArguments {
    const char *name;
    std::vector<std::string> args;
};

class FsckArguments : public ::testing::TestWithParam<WrongArguments> {};

TEST_P(FsckArguments, WrongArgumentsGiveUsage) {
    TempDir dir;
    std::vector<std::string> argv{bin("dvol_fsck")};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run(argv, dir.path);
    // No file named "a" or "b" exists in the directory, so a program that went on to open its
    // image would print a different line. Status 2 is shared with unreadable images; the text
    // tells them apart.
    EXPECT_EQ(r.err, "dvol_fsck: usage: dvol_fsck [--repair] IMAGE\n");
    EXPECT_EQ(r.status, 2);
}

// --repair counts only in front of the image, and -h after an image is a wrong command line rather
// than a request for help.
INSTANTIATE_TEST_SUITE_P(Usage, FsckArguments,
                         ::testing::Values(WrongArguments{"no_image", {}},
                                           WrongArguments{"two_images", {"a", "b"}},
                                           WrongArguments{"repair_without_image", {"--repair"}},
                                           WrongArguments{"repair_two_images",
                                                          {"--repair", "a", "b"}},
                                           WrongArguments{"repair_after_the_image",
                                                          {"a", "--repair"}},
                                           // help is asked for as the first argument alone
                                           WrongArguments{"help_after_an_image", {"a", "-h"}}),
                         NamedCase{});

}  // namespace

namespace {

// The root's block is the root's whatever the FAT says: an entry 0 that
// reads free is damage (allocation would hand the block out again).
TEST(Fsck, RootBlockFreeInTheFatIsDamage) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_image(path, 128, 8));
    {
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        ASSERT_EQ(fat_mkdir(&m.dev, &m.ctrl, "/a"), 0);
        // With ".", ".." and four files /a holds 6 * 20 = 120 bytes and stays within one 128-byte
        // block. Empty files take none, so 2 blocks are in use.
        for (const char *p : {"/a/f1", "/a/f2", "/a/f3", "/a/f4"})
            ASSERT_EQ(fat_open(&m.dev, &m.ctrl, p), 0);
    }
    std::string img = read_file(path);
    // Offset 12 is FAT entry 0, the first word after the 12-byte header.
    put_u32(img, 12, FAT_FREE);
    write_file(path, img);

    const RunResult r = run({bin("dvol_fsck"), "v.img"}, dir.path);
    // Block 0 still counts as used although its entry reads free, so the summary is that of the
    // undamaged volume and only the first line and the status tell of the damage.
    EXPECT_EQ(r.out, "dvol_fsck: /: block 0: first block is free in the FAT\n"
                     "dvol_fsck: v.img: 2 directories, 4 files, 0 bytes in files, "
                     "2 blocks used, 6 free, 0 lost\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
