// dvol_create run as a program: every message and exit status, and what
// it leaves in its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "expect.h"
#include "named.h"
#include "preload.h"
#include "process.h"
#include "tempdir.h"

namespace {

// What stands under the image's name before the program runs. before_name below uses these values
// as indexes into its list, so the order here and there must agree.
enum class Before { Nothing, File, DanglingLink, Folder, LinkToFile };
// What the name must hold afterwards: no entry, the entry that was there before, or a complete
// image.
enum class After { Nothing, Unchanged, Image };

// One command line with its set-up and everything expected of it: both outputs, the status, and
// the state of the folder.
struct Case {
    const char *name;
    Before before;
    std::vector<std::string> args;
    int status;
    const char *out;
    const char *err;
    After after;
    // The size and count of the expected image, which are read for After::Image only; the other
    // rows leave them at 0.
    int block_size = 0;
    uint32_t num_block = 0;
};

const char *const EXISTS = "dvol_create: Errore file gia' esistente\n";
const char *const BAD_COUNT = "dvol_create: error number blocks\n";
const char *const BAD_SIZE = "dvol_create: bad size block\n";
const char *const NO_DIGITS = "dvol_create: No digits were found\n";

class DvolCreate : public ::testing::TestWithParam<Case> {};

// Rows with two faults at once fix the order of the checks: missing arguments come first, then a
// name that exists, then the digits of the count, then the block size, and after that the bound on
// the image. Changing the order in the program changes which message such a row gets.
TEST_P(DvolCreate, ChecksInOrder) {
    const Case &c = GetParam();
    TempDir dir;
    const std::string img = dir.file("img");
    switch (c.before) {
    case Before::Nothing: break;
    case Before::File: write_file(img, "keep"); break;
    // The link's target does not exist, so a check that followed the link would take the name for
    // free.
    case Before::DanglingLink: ASSERT_EQ(symlink("target", img.c_str()), 0); break;
    case Before::Folder: ASSERT_EQ(mkdir(img.c_str(), 0755), 0); break;
    // No row of this suite uses this value; it belongs to DvolCreateLateName below.
    case Before::LinkToFile: break;
    }

    std::vector<std::string> argv = {bin("dvol_create")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);

    EXPECT_FALSE(file_exists(dir.file("target")));  // nothing through a link
    switch (c.after) {
    case After::Nothing: EXPECT_FALSE(file_exists(img)); break;
    case After::Unchanged:
        // For DanglingLink this holds only if the link itself counts as existing, since its target
        // is missing.
        EXPECT_TRUE(file_exists(img));
        // Only a plain file has a text to compare; for a folder or a dangling link it is enough
        // that the entry is still there.
        if (c.before == Before::File) {
            EXPECT_EQ(read_file(img), "keep");
        }
        break;
    case After::Image:
        // npos means that no byte differs. On failure the test prints the offset of the first
        // difference and not two whole images.
        EXPECT_EQ(first_difference(read_file(img), expected_image(c.block_size, c.num_block)),
                  std::string::npos);
        break;
    }
}

// Counts are narrowed to 32 bits after the conversion: 4294967296 becomes 0 and is refused,
// 4294967297 becomes 1 and makes an image of one block. 18446744073709551616 is 2^64, too large
// for the conversion itself, so it gets the system's message. In PastFourGiB the blocks alone take
// 1047553 * 4096 = 4290777088 bytes, still below 2^32, so the row is refused only because the
// bound counts more than the blocks.
INSTANTIATE_TEST_SUITE_P(
    Cases, DvolCreate,
    ::testing::Values(
        Case{"NoArguments", Before::Nothing, {}, 1, "",
            "dvol_create: Errore nome filesystem mancante\n", After::Nothing},
        Case{"NoBlockCount", Before::Nothing, {"img"}, 1, "",
            "dvol_create: Errore numero di blocchi mancante\n", After::Nothing},
        // help is asked for as the first argument alone
        Case{"HelpAsACount", Before::Nothing, {"img", "--help", "1024"}, 1, "", NO_DIGITS,
            After::Nothing},
        Case{"NoBlockSizeEvenIfNameExists", Before::File, {"img", "10"}, 1, "",
            "dvol_create: Errore dimensione dei blocchi mancante\n", After::Unchanged},
        Case{"ExistingFile", Before::File, {"img", "10", "1024"}, 1, "", EXISTS,
            After::Unchanged},
        Case{"DanglingLink", Before::DanglingLink, {"img", "10", "1024"}, 1, "", EXISTS,
            After::Unchanged},
        Case{"ExistingFolder", Before::Folder, {"img", "10", "1024"}, 1, "", EXISTS,
            After::Unchanged},
        Case{"ExistsBeforeBadNumbers", Before::File, {"img", "abc", "512"}, 1, "", EXISTS,
            After::Unchanged},
        Case{"NoDigits", Before::Nothing, {"img", "abc", "1024"}, 1, "", NO_DIGITS,
            After::Nothing},
        Case{"CountBeforeSize", Before::Nothing, {"img", "abc", "512"}, 1, "", NO_DIGITS,
            After::Nothing},
        Case{"ZeroBlocks", Before::Nothing, {"img", "0", "1024"}, 1, "", BAD_COUNT,
            After::Nothing},
        Case{"TwoToThe32NarrowsToZero", Before::Nothing, {"img", "4294967296", "1024"}, 1,
            "", BAD_COUNT, After::Nothing},
        Case{"OutOfRange", Before::Nothing, {"img", "18446744073709551616", "1024"}, 1, "",
            "Strtoul: Numerical result out of range\n", After::Nothing},
        Case{"BadSize", Before::Nothing, {"img", "10", "512"}, 248, "", BAD_SIZE,
            After::Nothing},
        Case{"SizeWithoutDigits", Before::Nothing, {"img", "10", "abc"}, 248, "", BAD_SIZE,
            After::Nothing},
        Case{"SizeBeforeImageBound", Before::Nothing, {"img", "1047553", "512"}, 248, "",
            BAD_SIZE, After::Nothing},
        Case{"PastFourGiB", Before::Nothing, {"img", "1047553", "4096"}, 1, "", BAD_COUNT,
            After::Nothing},
        // -1 converts to the largest unsigned value, 2^32 - 1 blocks after narrowing
        Case{"MinusOne", Before::Nothing, {"img", "-1", "128"}, 1, "", BAD_COUNT,
            After::Nothing},
        Case{"MissingFolder", Before::Nothing, {"nodir/img", "10", "1024"}, 1, "",
            "No such file or directory\n", After::Nothing},
        Case{"Success", Before::Nothing, {"img", "100", "1024"}, 0,
            "dvol_create: Sto creando img di 100 blocchi size 1024\n", "", After::Image, 1024,
            100},
        Case{"TrailingCharactersIgnored", Before::Nothing, {"img", "12abc", "1024k"}, 0,
            "dvol_create: Sto creando img di 12 blocchi size 1024\n", "", After::Image, 1024,
            12},
        Case{"TwoToThe32PlusOneIsOne", Before::Nothing, {"img", "4294967297", "128"}, 0,
            "dvol_create: Sto creando img di 1 blocchi size 128\n", "", After::Image, 128, 1},
        Case{"FurtherArgumentsIgnored", Before::Nothing, {"img", "10", "4096", "x"}, 0,
            "dvol_create: Sto creando img di 10 blocchi size 4096\n", "", After::Image, 4096,
            10}),
    NamedCase{});

}  // namespace

namespace {

// A file size limit makes the image's writes fail part-way (SIGXFSZ ignored,
// so the writes fail with EFBIG instead of ending the program): formatting
// reports EWFCD, then the reason of the write that failed, and the partial
// image stays.
TEST(DvolCreateFailure, WritesPastTheFileSizeLimit) {
    TempDir dir;
    // The argument after the script becomes $0, so the program's path needs no quoting inside the
    // script. exec keeps both the limit and the ignored signal for the program. The image would
    // need at least 100 * 1024 = 102400 bytes, far more than the limit allows.
    const RunResult r = run({"/bin/sh", "-c", "ulimit -f 4; trap '' XFSZ; exec \"$0\" img 100 1024",
                             bin("dvol_create")},
                            dir.path);
    EXPECT_EQ(r.status, 1);
    // The line that announces the image belongs to a success and must not appear when formatting
    // fails.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error Writing Fat Control Data \nFile too large\n");
    EXPECT_TRUE(file_exists(dir.file("img")));
}

// The image is readable and writable by its owner alone, whatever the
// umask leaves open.
class DvolCreateMode : public ::testing::TestWithParam<const char *> {};

TEST_P(DvolCreateMode, ImageIsTheOwnersAlone) {
    TempDir dir;
    // The mask is set in a shell of its own, so the test process keeps its own mask.
    const RunResult r = run({"/bin/sh", "-c", std::string("umask ") + GetParam() +
                                                  "; exec \"$0\" img 10 128",
                             bin("dvol_create")},
                            dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(dir.file("img").c_str(), &st), 0);
    // 07777 takes in the set-id and sticky bits too, so none of them may be set either. With umask
    // 000 nothing is masked out, which shows that the program itself asks for no more than 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

INSTANTIATE_TEST_SUITE_P(Umasks, DvolCreateMode, ::testing::Values("000", "022", "027", "077"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // The masks are passed as text, so the leading zero stays in the
                             // name: Umask022.
                             return std::string("Umask") + i.param;
                         });

// A name that appears between the check and the open (the check is blinded
// here) is refused by the open itself with the same message, and nothing
// is written through a link.
std::string before_name(const ::testing::TestParamInfo<Before> &i) {
    // The list follows the order of the Before values: Before::File is 1 and picks "File". A value
    // added there needs its name at the same place here.
    const char *const names[] = {"Nothing", "File", "DanglingLink", "Folder", "LinkToFile"};
    return names[int(i.param)];
}

class DvolCreateLateName : public ::testing::TestWithParam<Before> {};

TEST_P(DvolCreateLateName, TheOpenRefusesWhatTheCheckMissed) {
    TempDir dir;
    const std::string img = dir.file("img");
    // The target for the LinkToFile case. It is there in the other cases too, where it must stay
    // just as untouched.
    write_file(dir.file("other"), "theirs");
    switch (GetParam()) {
    case Before::Nothing: break;
    case Before::File: write_file(img, "keep"); break;
    case Before::DanglingLink: ASSERT_EQ(symlink("target", img.c_str()), 0); break;
    case Before::Folder: ASSERT_EQ(mkdir(img.c_str(), 0755), 0); break;
    case Before::LinkToFile: ASSERT_EQ(symlink("other", img.c_str()), 0); break;
    }
    RunResult r;
    {
        // Lives for this one run only, and is gone before the checks below.
        const Preload blind(LATE_NAME_LIBRARY, {});
        r = run({bin("dvol_create"), "img", "10", "128"}, dir.path);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The text is the one the earlier check gives, so a user sees no difference between the two
    // refusals.
    EXPECT_EQ(r.err, EXISTS);
    // An open that followed the link would have emptied or overwritten this file in the LinkToFile
    // case.
    EXPECT_EQ(read_file(dir.file("other")), "theirs");
    // In the DanglingLink case the same mistake would have created the target.
    EXPECT_FALSE(file_exists(dir.file("target")));
    if (GetParam() == Before::File) {
        EXPECT_EQ(read_file(img), "keep");
    }
}

// Before::Nothing is left out: with the name free the program has no reason to refuse, and the
// test expects a refusal.
INSTANTIATE_TEST_SUITE_P(Names, DvolCreateLateName,
                         ::testing::Values(Before::File, Before::DanglingLink, Before::Folder,
                                           Before::LinkToFile),
                         before_name);

}  // namespace
