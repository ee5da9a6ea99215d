// dvol_info: the exact header, space, map and tree lines, and its refusals.
#include <gtest/gtest.h>

#include <string>

#include "base.h"
#include "image.h"
#include "process.h"
#include "tempdir.h"

namespace {

// Each map character is one block: 0 and 1 are directories, 2 to 4 files, 5 is /d's second block
// and 6 is /e. The 0 in front is the row's first block.
const std::string BASE_HEAD =
    "dvol_info: v.img: block size 128, 16 blocks, image 2124 bytes\n"
    "dvol_info: space: 7 blocks used, 9 free, 0 lost; 205 bytes in 6 files; "
    "largest /d/f, 200 bytes\n"
    "dvol_info: map: 1 block per character ('.' free, 'd' directory, 'f' file, 'x' lost)\n"
    "dvol_info: 0 ddfffdd.........\n";

// The directory asked for is shown by its full path, what lies in it by name and two more spaces
// of indent. /d has 7 entries of 20 bytes, hence 140, and the second block.
const std::string D_TREE =
    "dvol_info: d /d 140 bytes, 2 blocks from 1\n"
    "dvol_info:   f f 200 bytes, 2 blocks from 2\n"
    "dvol_info:   f a1 0 bytes, no block\n"
    "dvol_info:   f a2 0 bytes, no block\n"
    "dvol_info:   f a3 0 bytes, no block\n"
    "dvol_info:   f a4 0 bytes, no block\n";

struct Shown {
    const char *path;  // nullptr: no path argument
    std::string out;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Shown. A
// null path is replaced because streaming a null char pointer is undefined.
void PrintTo(const Shown &s, std::ostream *os) { *os << (s.path ? s.path : "(none)"); }

class InfoBase : public ::testing::TestWithParam<Shown> {};

TEST_P(InfoBase, PrintsExactly) {
    TempDir dir;
    ASSERT_TRUE(make_base(dir.file("v.img")));
    std::vector<std::string> argv = {bin("dvol_info"), "v.img"};
    // A null path must not reach push_back, which would build a std::string from it; leaving it
    // out asks for the head without a tree.
    if (GetParam().path != nullptr) argv.push_back(GetParam().path);
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.out, GetParam().out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// "/e/../d/" and "/d" expect the same text: ".." and a closing slash are resolved, and the heading
// shows the resolved path.
INSTANTIATE_TEST_SUITE_P(
    Paths, InfoBase,
    ::testing::Values(
        Shown{nullptr, BASE_HEAD},
        Shown{"/", BASE_HEAD +
                       "dvol_info: d / 100 bytes, 1 block from 0\n"
                       "dvol_info:   d d 140 bytes, 2 blocks from 1\n"
                       "dvol_info:     f f 200 bytes, 2 blocks from 2\n"
                       "dvol_info:     f a1 0 bytes, no block\n"
                       "dvol_info:     f a2 0 bytes, no block\n"
                       "dvol_info:     f a3 0 bytes, no block\n"
                       "dvol_info:     f a4 0 bytes, no block\n"
                       "dvol_info:   f g 5 bytes, 1 block from 4\n"
                       "dvol_info:   d e 40 bytes, 1 block from 6\n"},
        Shown{"/d", BASE_HEAD + D_TREE},
        Shown{"/e/../d/", BASE_HEAD + D_TREE},
        Shown{"/./e", BASE_HEAD + "dvol_info: d /e 40 bytes, 1 block from 6\n"}));

struct Refused {
    std::vector<std::string> args;  // after the program
    // Sets the block size to 512, which the header check refuses.
    bool damage_header;
    std::string err;
};

void PrintTo(const Refused &c, std::ostream *os) {
    for (const auto &a : c.args) *os << a << " ";
    if (c.damage_header) *os << "(bad header)";
}

class InfoRefuses : public ::testing::TestWithParam<Refused> {};

// Standard output must be empty: the header, space and map lines may not appear before the path
// has been found to be a directory.
TEST_P(InfoRefuses, ExitsOneWithMessage) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    if (GetParam().damage_header) {
        std::string img = read_file(path);
        put_u32(img, 4, 512);
        write_file(path, img);
    }
    std::vector<std::string> argv = {bin("dvol_info")};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, 1);
}

// A file (/g), a missing name (/x) and a relative path (d, though /d exists) get the same refusal.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoRefuses,
    ::testing::Values(
        Refused{{"v.img", "/x"}, false, "dvol_info: /x: no such directory\n"},
        Refused{{"v.img", "/g"}, false, "dvol_info: /g: no such directory\n"},
        Refused{{"v.img", "d"}, false, "dvol_info: d: no such directory\n"},
        // help is asked for as the first argument alone
        Refused{{"v.img", "--help"}, false, "dvol_info: --help: no such directory\n"},
        Refused{{"nothere.img"}, false,
                "dvol_info: nothere.img: cannot open: No such file or directory\n"},
        Refused{{"v.img"}, true,
                "dvol_info: v.img: block size 512 is not 128, 1024, 2048 or 4096\n"},
        Refused{{}, false, "dvol_info: usage: dvol_info IMAGE [PATH]\n"}));

// A header that lies about its image is said on standard error, and the
// image is still shown as it is.
struct Lying {
    const char *name;
    void (*damage)(std::string &img);
    std::string length;  // the first line's image length
    std::string err;
};

// The same kinds of damage make dvol_fsck exit 1; here the status is 0, with the finding on
// standard error. Dropping 128 bytes removes block 15 alone, which is free, so the map does not
// change.
const Lying lying[] = {
    {"Shorter", [](std::string &img) { img.resize(1996); }, "1996",
     "dvol_info: v.img: image is 1996 bytes, header says 2124\n"},
    {"Longer", [](std::string &img) { img += 'x'; }, "2125",
     "dvol_info: v.img: image is 2125 bytes, header says 2124\n"},
    {"TypeByte", [](std::string &img) { img[0] = 'X'; }, "2124",
     "dvol_info: v.img: type byte is 0x58, not 'F'\n"},
};

void PrintTo(const Lying &l, std::ostream *os) { *os << l.name; }

class InfoLyingHeader : public ::testing::TestWithParam<Lying> {};

TEST_P(InfoLyingHeader, SaysSoAndShows) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_base(path));
    std::string img = read_file(path);
    GetParam().damage(img);
    write_file(path, img);
    const RunResult r = run({bin("dvol_info"), "v.img"}, dir.path);
    std::string out = BASE_HEAD;
    // 2124 occurs in BASE_HEAD once, as the image length; the rest must come out as for the sound
    // image. With the type byte changed, the text is replaced by itself.
    out.replace(out.find("2124"), 4, GetParam().length);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, InfoLyingHeader, ::testing::ValuesIn(lying),
                         [](const auto &i) { return std::string(i.param.name); });

// On a large volume each character stands for a group of blocks and shows
// what most of them are; a tie shows the kind that says more.
TEST(Info, MapGroupsBlocks) {
    TempDir dir;
    const std::string path = dir.file("v.img");
    ASSERT_TRUE(make_image(path, 128, 2048));
    {
        Mounted m(path);
        ASSERT_TRUE(m.ok());
        const std::string data(3 * 128, 'z');
        ASSERT_EQ(fat_open(&m.dev, &m.ctrl, "/f"), 0);
        ASSERT_EQ(fat_write(&m.dev, &m.ctrl, "/f", data.data(), int(data.size())), 0);
    }
    std::string img = read_file(path);
    // Entry 1000 sits at 12 + 4 * 1000. Its partner 1001 is free, and that tie must show 'x'. The
    // root and 3 blocks of /f make 4 used, so 2048 - 4 - 1 = 2043 are free.
    put_u32(img, 12 + 4 * 1000, FAT_EOC);  // one lost block, paired with a free one
    write_file(path, img);

    std::string expected =
        "dvol_info: v.img: block size 128, 2048 blocks, image 270348 bytes\n"
        "dvol_info: space: 4 blocks used, 2043 free, 1 lost; 384 bytes in 1 file; "
        "largest /f, 384 bytes\n"
        "dvol_info: map: 2 blocks per character ('.' free, 'd' directory, 'f' file, 'x' lost)\n";
    // 16 rows of 64 characters, 2 blocks each, cover the 2048 blocks, so a row starts 128 blocks
    // after the one before.
    for (int row = 0; row < 16; row++) {
        std::string cells(64, '.');
        if (row == 0) cells.replace(0, 2, "df");  // blocks 0-1: d and f; 2-3: f
        // Row 7 starts at block 896, so block 1000 falls in cell (1000 - 896) / 2 = 52.
        if (row == 7) cells[(1000 - 7 * 128) / 2] = 'x';
        char label[8];
        // Labels are right-aligned to four columns, the width of the largest, 1920.
        snprintf(label, sizeof label, "%4d", row * 128);
        expected += std::string("dvol_info: ") + label + " " + cells + "\n";
    }
    const RunResult r = run({bin("dvol_info"), "v.img"}, dir.path);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

}  // namespace
