#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "blocks.h"
#include "expect.h"
#include "pattern.h"
#include "sized.h"
#include "volume.h"

namespace {

// The root's third entry, where the first file created in a fresh root lies.
uint64_t first_file_entry(const std::string &img) { return blk_base_of(img) + 2 * ENTRY_SIZE; }

class WriteTest : public ::testing::TestWithParam<int> {};

// The image after the appends is the image before them with exactly the
// file's chain in the FAT, its entry and its bytes changed.
struct AppendCase {
    const char *name;
    // Each Size is a pair of whole blocks and extra bytes, resolved by at() for the block size
    // under test; the bytes may be negative. With 128-byte blocks {2, -80} is 176 bytes.
    std::vector<Size> appends;
    // The file's blocks in order after the last append. It must have exactly as many as the total
    // length needs, since the test cuts the model into one piece for each.
    std::vector<uint32_t> chain;
};

// Worked at 128 bytes a block: 40 bytes leave 88 free, and twice that is 176, so 216 bytes end in
// block 2. 40 and then 384 bytes make 424, which needs four blocks. Nine blocks are all that a
// volume of ten can give.
const AppendCase append_cases[] = {
    {"one byte", {{0, 1}}, {1}},
    {"a block exactly", {{1, 0}}, {1}},
    {"a new block behind a full one", {{1, 0}, {0, 1}}, {1, 2}},
    {"two blocks into an empty file", {{2, 0}}, {1, 2}},
    {"twice the room left in a partly filled block", {{0, 40}, {2, -80}}, {1, 2}},
    {"several boundaries from the middle of a block", {{0, 40}, {3, 0}}, {1, 2, 3, 4}},
    {"the whole volume at once", {{9, 0}}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"the whole volume in pieces", {{0, 1}, {4, 0}, {5, -1}},
     {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

class WriteAppends : public ::testing::TestWithParam<std::tuple<int, AppendCase>> {};

TEST_P(WriteAppends, AppendsLayBytesAlongTheChain) {
    const auto &[bs, c] = GetParam();
    Volume v(bs, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    // Taken after the file is created and before anything is written, so the only differences to
    // account for are those the appends make.
    std::string expected = v.bytes();
    std::string model;
    for (size_t i = 0; i < c.appends.size(); i++) {
        // The seed changes with each append, so pieces stored in the wrong order or place show up
        // as a difference.
        const std::string data = pattern(uint32_t(i) + 1, c.appends[i].at(bs));
        ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", data.data(), int(data.size())), 0);
        model += data;
    }
    for (size_t i = 0; i < c.chain.size(); i++) {
        // Chain {1, 2} gives FAT entry 1 the value 2 and entry 2 the end mark.
        put_u32(expected, HEADER_SIZE + 4 * c.chain[i],
                i + 1 < c.chain.size() ? c.chain[i + 1] : FAT_EOC);
        // The last piece may be shorter than a block. Only its own bytes are replaced, so the rest
        // of that block is expected to keep what it held before: 216 bytes at 128 a block leave
        // the last 40 bytes of block 2 untouched.
        const std::string piece = model.substr(i * bs, bs);
        expected.replace(block_at(expected, c.chain[i]), piece.size(), piece);
    }
    put_entry(expected, first_file_entry(expected),
              make_entry("f", FILE_ENTRY, c.chain[0], uint32_t(model.size())));
    const std::string img = v.bytes();
    EXPECT_EQ(first_difference(img, expected), std::string::npos);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, WriteAppends,
                         ::testing::Combine(::testing::ValuesIn(kBlockSizes),
                                            ::testing::ValuesIn(append_cases)),
                         SizedCase{});

// Each file takes the lowest free block when it grows, so chains interleave.
TEST_P(WriteTest, FilesTakeTheLowestFreeBlock) {
    const int bs = GetParam();
    Volume v(bs, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/a"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/b"), 0);
    // The second append to /a fills the bs - 25 bytes left in block 1 and puts its last 25 bytes
    // in block 3, because /b already has block 2. The expected chains need blocks of at least 100
    // bytes, or /b would not fit in one.
    const std::string a1 = pattern(1, 25), b1 = pattern(2, 100), a2 = pattern(3, bs);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/a", a1.data(), 25), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/b", b1.data(), 100), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/a", a2.data(), bs), 0);
    const std::string img = v.bytes();
    const dir_entry a = root_file(img, "a"), b = root_file(img, "b");
    EXPECT_EQ(chain_of(img, a.index), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(chain_of(img, b.index), (std::vector<uint32_t>{2}));
    EXPECT_EQ(a.len, uint32_t(25 + bs));
    EXPECT_EQ(b.len, 100u);
    EXPECT_EQ(file_content(img, a), a1 + a2);
    EXPECT_EQ(file_content(img, b), b1);
}

TEST_P(WriteTest, RecordsFillABlockBeforeTheNextIsTaken) {
    const int bs = GetParam();
    Volume v(bs, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/r"), 0);
    std::string model;
    // Records of 8 bytes fill the block with no remainder, 16 of them at 128 bytes a block.
    for (int k = 0; k < bs / 8; k++) {
        const std::string rec = pattern(uint32_t(k), 8);
        ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/r", rec.data(), 8), 0);
        model += rec;
    }
    std::string img = v.bytes();
    EXPECT_EQ(chain_of(img, root_file(img, "r").index), (std::vector<uint32_t>{1}));
    // A block filled to its last byte must not claim a successor early; block 2 is taken only when
    // the next record arrives.
    EXPECT_EQ(fat_entry_at(img, 2), FAT_FREE);

    const std::string last = pattern(99, 8);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/r", last.data(), 8), 0);
    img = v.bytes();
    EXPECT_EQ(chain_of(img, root_file(img, "r").index), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(file_content(img, root_file(img, "r")), model + last);
    char rec[8];
    // Offset bs is the first byte of the file's second block, so this read has to follow the link
    // just made.
    EXPECT_EQ(fat_read(v.fs(), v.ctrl(), "/r", bs, 8, rec), 8);
    EXPECT_EQ(std::string(rec, 8), last);
}

// Too few free blocks: the image stays byte for byte as it was, the FAT
// copy is the disk's again, and what fits afterwards gets the lowest blocks.
struct TooFewCase {
    const char *name;
    // Counts the root's block 0 as well, so ten blocks leave nine for the file.
    uint32_t num_block;
    std::vector<Size> before;
    Size refused;
    Size fits;  // {0, 0}: nothing fits any more
};

// At 128 bytes a block nine blocks hold 1152 bytes. After 40 bytes, 9 * 128 - 39 = 1113 more would
// make 1153, one too many, while 1112 fit exactly.
const TooFewCase too_few_cases[] = {
    {"a full volume, a few bytes more", 10, {{9, 0}}, {0, 8}, {0, 0}},
    {"one byte more than the volume into an empty file", 10, {}, {9, 1}, {9, 0}},
    {"one byte too many from the middle of a block", 10, {{0, 40}}, {9, -39}, {9, -40}},
    {"a volume of the root's block only", 1, {}, {0, 1}, {0, 0}},
};

class WriteTooFew : public ::testing::TestWithParam<std::tuple<int, TooFewCase>> {};

TEST_P(WriteTooFew, TooFewFreeBlocksChangeNothing) {
    const auto &[bs, c] = GetParam();
    Volume v(bs, c.num_block);
    // Works even with one block in the volume: the entry goes into the root's block and an empty
    // file takes none of its own.
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    std::string model;
    for (const Size &s : c.before) {
        const std::string data = pattern(7, s.at(bs));
        ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", data.data(), int(data.size())), 0);
        model += data;
    }
    const std::string before = v.bytes();
    const std::string refused = pattern(8, c.refused.at(bs));
    EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/f", refused.data(), int(refused.size())),
              ENMSD);
    // Covers the room left in a partly filled last block too: a refused append may not put even
    // its first bytes there.
    EXPECT_EQ(first_difference(v.bytes(), before), std::string::npos);
    EXPECT_TRUE(v.fat_on_disk());
    if (c.fits.at(bs) == 0) return;

    const std::string fits = pattern(9, c.fits.at(bs));
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", fits.data(), int(fits.size())), 0);
    const std::string img = v.bytes();
    const dir_entry f = root_file(img, "f");
    // One chain serves every case that gets this far, because each fitting append fills the volume
    // to its last byte.
    EXPECT_EQ(chain_of(img, f.index), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(file_content(img, f), model + fits);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, WriteTooFew,
                         ::testing::Combine(::testing::ValuesIn(kBlockSizes),
                                            ::testing::ValuesIn(too_few_cases)),
                         SizedCase{});

INSTANTIATE_TEST_SUITE_P(BlockSizes, WriteTest, ::testing::ValuesIn(kBlockSizes));

const char kHello[] = "hello";

struct WriteRefusal {
    const char *name;
    const char *path;
    const char *data;
    int len;
    int result;
};

// The rows also fix which check wins. An empty append to the root is still refused, but to a
// missing file it succeeds, so the file is not required to exist when there is nothing to add.
// Null data counts as nothing to add, whatever the length says.
const WriteRefusal write_refusals[] = {
    {"the root", "/", kHello, 5, EFDAE},
    {"the root, nothing to append", "/", kHello, 0, EFDAE},
    {"a directory", "/d", kHello, 5, ENSFD},
    {"a missing file", "/nope", kHello, 5, ENSFD},
    {"a file below a file", "/f/x", kHello, 5, ENSFD},
    {"a relative path", "f", kHello, 5, EBADARG},
    {"a name too long", "/abcdefghi", kHello, 5, ENTL},
    {"a negative length", "/f", kHello, -1, EBADARG},
    {"nothing to a missing file", "/nope", kHello, 0, 0},
    {"no data", "/f", nullptr, 5, 0},
};

class WriteRefusals : public ::testing::TestWithParam<WriteRefusal> {};

TEST_P(WriteRefusals, NothingChanges) {
    const WriteRefusal &c = GetParam();
    // The directory takes one block and the empty file none, so free blocks remain and no refusal
    // here comes from a full volume.
    Volume v(128, 4);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    const std::string before = v.bytes();
    EXPECT_EQ(fat_write(v.fs(), v.ctrl(), c.path, c.data, c.len), c.result);
    EXPECT_EQ(v.bytes(), before);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Requests, WriteRefusals, ::testing::ValuesIn(write_refusals),
                         NamedCase{});

// Unlike null data, which gives 0, a null device, control structure or path is an argument error.
TEST(WriteArguments, MissingArgumentsAreRefused) {
    Volume v(128, 4);
    ASSERT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    const std::string before = v.bytes();
    EXPECT_EQ(fat_write(nullptr, v.ctrl(), "/f", kHello, 5), EBADARG);
    EXPECT_EQ(fat_write(v.fs(), nullptr, "/f", kHello, 5), EBADARG);
    EXPECT_EQ(fat_write(v.fs(), v.ctrl(), nullptr, kHello, 5), EBADARG);
    EXPECT_EQ(v.bytes(), before);
}

// Damaged file entries of /f on a volume of ten 128-byte blocks.
struct EntryDamage {
    const char *name;
    // First block as stored in the file's entry; valid numbers on this volume are 0 to 9.
    uint32_t index;
    uint32_t len;
    uint32_t link;  // FAT entry of block 1
    int result;
};

// A length of 384 needs three blocks of 128, so the chain has to go on past block 1. In the
// wrapping case UINT32_MAX plus the 2 appended bytes would come out as 1, and link 1 makes block 1
// follow itself.
const EntryDamage entry_damages[] = {
    {"a chain shorter than the length", 1, 3 * 128, FAT_EOC, ERFCD},
    {"a free link inside the length", 1, 3 * 128, FAT_FREE, ERFCD},
    {"a link past the volume", 1, 3 * 128, 10, ERFCD},
    {"data in the root's block", 0, 10, FAT_FREE, ERFCD},
    {"a first block past the volume", 10, 10, FAT_FREE, ERFCD},
    // only a chain that loops walks that far; the new length would wrap
    // past 32 bits and the file would shrink
    {"a length that wraps, on a chain that loops", 1, UINT32_MAX, 1, ERFCD},
    // the next block taken would be the file's own: the chain would loop
    // and the append overwrite the file's first bytes
    {"the last block marked free", 1, 40, FAT_FREE, ERFCD},
};

class WriteDamage : public ::testing::TestWithParam<EntryDamage> {};

TEST_P(WriteDamage, DamagedFilesChangeNothing) {
    const EntryDamage &c = GetParam();
    Volume v(128, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    v.damage([&](std::string &img) {
        put_entry(img, first_file_entry(img), make_entry("f", FILE_ENTRY, c.index, c.len));
        put_u32(img, HEADER_SIZE + 4, c.link);
    });
    // The mount has to accept the damaged image, so that the error code below comes from fat_write
    // itself.
    ASSERT_TRUE(v.m->ok());
    const std::string before = v.bytes();
    EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/f", "xy", 2), c.result);
    EXPECT_EQ(first_difference(v.bytes(), before), std::string::npos);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Files, WriteDamage, ::testing::ValuesIn(entry_damages), NamedCase{});

// An empty file whose index names a block: what a cut between a first
// append's first block and its length leaves (the block at the end of a
// chain of its own), or damage (a block of another file's chain, a block
// the FAT calls free). len 0 says that no block is the file's: the next
// append takes a fresh one, and the block named is left as it was.
struct StaleIndex {
    const char *name;
    uint32_t index;  // what /e's entry names; /f holds block 1
    uint32_t link;   // the FAT's entry for that block, set unless it is /f's
};

const StaleIndex stale_indexes[] = {
    {"a block of lost space", 5, FAT_EOC},
    {"the last block of another file", 1, FAT_EOC},
    {"a block the FAT calls free", 2, FAT_FREE},
};

class WriteStaleIndex : public ::testing::TestWithParam<StaleIndex> {};

TEST_P(WriteStaleIndex, AFirstAppendTakesAFreshBlock) {
    const StaleIndex &c = GetParam();
    Volume v(128, 10);
    const std::string f = pattern(1, 40);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", f.data(), int(f.size())), 0);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/e"), 0);
    const uint64_t e_at = first_file_entry(v.bytes()) + ENTRY_SIZE;
    v.damage([&](std::string &img) {
        put_entry(img, e_at, make_entry("e", FILE_ENTRY, c.index, 0));
        if (c.index != 1) put_u32(img, HEADER_SIZE + 4 * c.index, c.link);
    });
    ASSERT_TRUE(v.m->ok());
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/e", "hello", 5), 0);
    const std::string img = v.bytes();
    const dir_entry e = root_file(img, "e");
    EXPECT_EQ(file_content(img, e), "hello");
    EXPECT_EQ(chain_of(img, e.index).size(), 1u);
    // the lowest free block, never the one the stale index named unless
    // the FAT called it free
    EXPECT_EQ(e.index, c.link == FAT_FREE ? c.index : 2u);
    EXPECT_EQ(file_content(img, root_file(img, "f")), f);
    EXPECT_EQ(chain_of(img, 1), std::vector<uint32_t>{1});
    if (c.link == FAT_EOC) {
        EXPECT_EQ(fat_entry_at(img, c.index), FAT_EOC);
    }
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(Files, WriteStaleIndex, ::testing::ValuesIn(stale_indexes), NamedCase{});

}  // namespace
