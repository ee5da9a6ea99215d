#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "blocks.h"
#include "pattern.h"
#include "sized.h"
#include "volume.h"

namespace {

constexpr char kMarker = char(0xA5);

// A volume of eleven blocks holding the directory /d (block 1), the empty
// file /e and /f with the given bytes, up to nine blocks of them.
struct FileVolume {
    Volume v;
    std::string content;
    FileVolume(int block_size, size_t len) : v(block_size, 11), content(pattern(5, len)) {
        EXPECT_EQ(fat_mkdir(v.fs(), v.ctrl(), "/d"), 0);
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/e"), 0);
        EXPECT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
        EXPECT_EQ(fat_write(v.fs(), v.ctrl(), "/f", content.data(), int(len)), 0);
    }
};

// Reads into a buffer with room for expected bytes and a guard behind them,
// all prefilled with a marker; checks that only the bytes returned changed.
void expect_read(const Volume &v, const char *path, int start, int count,
                 const std::string &expected, int result) {
    std::vector<char> buf(expected.size() + 64, kMarker);
    EXPECT_EQ(fat_read(v.fs(), v.ctrl(), path, start, count, buf.data()), result);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buf.begin()))
        << "the bytes returned differ from the file's";
    for (size_t i = expected.size(); i < buf.size(); i++)
        if (buf[i] != kMarker) {
            ADD_FAILURE() << "byte " << i << " beyond the count was written";
            break;
        }
}

class ReadTest : public ::testing::TestWithParam<int> {};

// Ranges of /f of nine blocks, in blocks and bytes.
struct RangeCase {
    const char *name;
    Size start;
    Size count;
    Size returned;
};

const RangeCase range_cases[] = {
    {"the first byte", {0, 0}, {0, 1}, {0, 1}},
    {"the last byte of the first block", {1, -1}, {0, 1}, {0, 1}},
    {"the head of the second block", {1, 0}, {0, 8}, {0, 8}},
    {"two bytes across a boundary", {1, -1}, {0, 2}, {0, 2}},
    {"the whole file", {0, 0}, {9, 0}, {9, 0}},
    {"from the third into the fourth block", {2, 32}, {1, -8}, {1, -8}},
    {"the ninth block whole", {8, 0}, {1, 0}, {1, 0}},
    {"several blocks from the middle of one", {0, 40}, {5, 0}, {5, 0}},
    {"a range past the end", {8, 100}, {1, 0}, {1, -100}},
    {"more than the file holds", {0, 0}, {20, 0}, {9, 0}},
    {"the largest count", {0, 5}, {0, INT_MAX}, {9, -5}},
    {"the last byte", {9, -1}, {0, 1}, {0, 1}},
    {"at the end", {9, 0}, {0, 1}, {0, 0}},
    {"past the end", {9, 1}, {0, 1}, {0, 0}},
    {"nothing wanted", {0, 5}, {0, 0}, {0, 0}},
    {"a negative start", {0, -1}, {0, 10}, {0, 0}},
    {"the most negative start", {0, INT_MIN}, {0, 10}, {0, 0}},
};

class ReadRanges : public ::testing::TestWithParam<std::tuple<int, RangeCase>> {};

TEST_P(ReadRanges, RangesAreClampedToTheFile) {
    const auto &[bs, c] = GetParam();
    FileVolume fv(bs, 9 * bs);
    const int len = 9 * bs;
    const std::string before = fv.v.bytes();
    const int start = c.start.at(bs), n = c.returned.at(bs);
    const std::string expected = n == 0 ? "" : fv.content.substr(start, n);
    expect_read(fv.v, "/f", start, c.count.at(bs), expected, n);
    EXPECT_EQ(len, int(fv.content.size()));
    EXPECT_EQ(fv.v.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ReadRanges,
                         ::testing::Combine(::testing::ValuesIn(kBlockSizes),
                                            ::testing::ValuesIn(range_cases)),
                         SizedCase{});

TEST_P(ReadTest, EveryByteAlone) {
    const int bs = GetParam();
    FileVolume fv(bs, bs + 8);
    for (int k = 0; k < bs + 8; k++) {
        char c = kMarker;
        ASSERT_EQ(fat_read(fv.v.fs(), fv.v.ctrl(), "/f", k, 1, &c), 1) << k;
        ASSERT_EQ(c, fv.content[k]) << k;
    }
    expect_read(fv.v, "/f", 0, 2 * bs, fv.content, bs + 8);
}

// Appends and reads of random sizes on two files whose chains interleave,
// against a model of each file's bytes, until the volume is full.
TEST_P(ReadTest, RandomAppendsAndReadsMatchAModel) {
    const int bs = GetParam();
    const uint32_t num_block = 12;
    Volume v(bs, num_block);
    const char *paths[] = {"/a", "/b"};
    std::string model[2];
    for (const char *p : paths) ASSERT_EQ(fat_open(v.fs(), v.ctrl(), p), 0);
    auto blocks = [bs](size_t len) { return (len + bs - 1) / bs; };

    std::mt19937 gen(20261222);
    for (int step = 0; step < 300; step++) {
        const int f = int(gen() % 2);
        if (gen() % 2 == 0) {
            const size_t add = gen() % (2 * bs + 3);
            const std::string data = pattern(uint32_t(step), add);
            const size_t free_blocks =
                num_block - 1 - blocks(model[0].size()) - blocks(model[1].size());
            const bool fits = blocks(model[f].size() + add) - blocks(model[f].size()) <= free_blocks;
            ASSERT_EQ(fat_write(v.fs(), v.ctrl(), paths[f], data.data(), int(add)),
                      fits ? 0 : ENMSD) << "step " << step;
            if (fits) model[f] += data;
            continue;
        }
        const uint32_t len = uint32_t(model[f].size());
        const uint32_t start = gen() % (len + 4);
        const uint32_t count = gen() % (2 * bs + 1);
        const std::string expected = start >= len ? "" : model[f].substr(start, count);
        SCOPED_TRACE("step " + std::to_string(step));
        expect_read(v, paths[f], int(start), int(count), expected, int(expected.size()));
    }
    const std::string img = v.bytes();
    EXPECT_EQ(file_content(img, root_file(img, "a")), model[0]);
    EXPECT_EQ(file_content(img, root_file(img, "b")), model[1]);
    EXPECT_TRUE(v.fat_on_disk());
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, ReadTest, ::testing::ValuesIn(kBlockSizes));

struct ReadRefusal {
    const char *name;
    const char *path;
    int start;
    int count;
    int result;
};

const ReadRefusal read_refusals[] = {
    {"the root", "/", 0, 10, ENSFD},
    {"a directory", "/d", 0, 10, ENSFD},
    {"a missing file", "/nope", 0, 10, ENSFD},
    {"a relative path", "f", 0, 10, EBADARG},
    {"a name too long", "/abcdefghi", 0, 10, ENTL},
    {"a negative count", "/f", 0, -1, EBADARG},
    {"an empty file", "/e", 0, 10, 0},
    {"an empty file past its end", "/e", 5, 10, 0},
};

class ReadRefusals : public ::testing::TestWithParam<ReadRefusal> {};

TEST_P(ReadRefusals, NothingIsRead) {
    const ReadRefusal &c = GetParam();
    FileVolume fv(128, 300);
    expect_read(fv.v, c.path, c.start, c.count, "", c.result);
}

INSTANTIATE_TEST_SUITE_P(Requests, ReadRefusals, ::testing::ValuesIn(read_refusals),
                         NamedCase{});

TEST(ReadArguments, MissingArgumentsAreRefused) {
    FileVolume fv(128, 300);
    char buf[4];
    EXPECT_EQ(fat_read(nullptr, fv.v.ctrl(), "/f", 0, 4, buf), EBADARG);
    EXPECT_EQ(fat_read(fv.v.fs(), nullptr, "/f", 0, 4, buf), EBADARG);
    EXPECT_EQ(fat_read(fv.v.fs(), fv.v.ctrl(), nullptr, 0, 4, buf), EBADARG);
    EXPECT_EQ(fat_read(fv.v.fs(), fv.v.ctrl(), "/f", 0, 4, nullptr), EBADARG);
}

// /f of 3 * 128 bytes whose chain holds only block 1: what needs no
// further link is still read, what does gives ERFCD.
struct FileDamage {
    const char *name;
    uint32_t index;
    uint32_t link;  // FAT entry of block 1
    uint64_t image_len;  // 0: as formatted
    int start;
    int count;
    int result;
};

const FileDamage file_damages[] = {
    {"within the one block", 1, FAT_EOC, 0, 10, 100, 100},
    {"a skip past the chain's end", 1, FAT_EOC, 0, 128, 10, ERFCD},
    {"a read across the chain's end", 1, FAT_EOC, 0, 120, 16, ERFCD},
    {"a free link", 1, FAT_FREE, 0, 200, 10, ERFCD},
    {"a link past the volume", 1, 10, 0, 200, 10, ERFCD},
    {"data in the root's block", 0, FAT_EOC, 0, 0, 10, ERFCD},
    {"a first block past the volume", 10, FAT_EOC, 0, 0, 10, ERFCD},
    {"an image that ends inside the block", 1, FAT_EOC, 52 + 128 + 64, 60, 10, ERBD},
};

class ReadDamage : public ::testing::TestWithParam<FileDamage> {};

TEST_P(ReadDamage, DamagedFiles) {
    const FileDamage &c = GetParam();
    const std::string head = pattern(3, 128);
    Volume v(128, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    v.damage([&](std::string &img) {
        put_entry(img, blk_base_of(img) + 2 * ENTRY_SIZE,
                  make_entry("f", FILE_ENTRY, c.index, 3 * 128));
        put_u32(img, HEADER_SIZE + 4, c.link);
        img.replace(block_at(img, 1), 128, head);
        if (c.image_len != 0) img.resize(c.image_len);
    });
    ASSERT_TRUE(v.m->ok());
    std::vector<char> buf(c.count, kMarker);
    EXPECT_EQ(fat_read(v.fs(), v.ctrl(), "/f", c.start, c.count, buf.data()), c.result);
    if (c.result > 0) {
        EXPECT_EQ(std::string(buf.data(), c.result), head.substr(c.start, c.result));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ReadDamage, ::testing::ValuesIn(file_damages), NamedCase{});

}  // namespace

// /f claims nearly 4 GiB over the chain 1 -> 2 -> 3 -> 1: a read far along
// gets the bytes of the block that many links away, round the loop, and
// carries on round it across block ends, whichever spot it starts from.
TEST(ReadDamage, FarAlongALoopingChain) {
    const std::string blocks = pattern(7, 3 * 128);
    Volume v(128, 10);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    v.damage([&](std::string &img) {
        put_entry(img, blk_base_of(img) + 2 * ENTRY_SIZE,
                  make_entry("f", FILE_ENTRY, 1, 0xFFFFFFF0));
        put_u32(img, HEADER_SIZE + 4 * 1, 2);
        put_u32(img, HEADER_SIZE + 4 * 2, 3);
        put_u32(img, HEADER_SIZE + 4 * 3, 1);
        img.replace(block_at(img, 1), 3 * 128, blocks);
    });
    ASSERT_TRUE(v.m->ok());
    // the bytes at offset start of the endless repetition of blocks 1, 2, 3
    auto expected = [&](uint64_t start, size_t count) {
        std::string s;
        for (uint64_t at = start; at < start + count; at++) s += blocks[at % (3 * 128)];
        return s;
    };
    const int far = 128 * 16000001 + 100;  // in block 3, 16,000,001 links on
    for (int start : {far, 128 * 1000 + 7, far, far - 128 * 2999999}) {
        SCOPED_TRACE(start);
        std::vector<char> buf(256, kMarker);
        ASSERT_EQ(fat_read(v.fs(), v.ctrl(), "/f", start, 256, buf.data()), 256);
        EXPECT_EQ(std::string(buf.data(), 256), expected(uint64_t(start), 256));
    }
}

namespace {

// A reader's own spot stands in /f's chain at its sixth block; the chain
// then changes on disk under the same entry (same first block and length)
// and the FAT is read again: the reader's next read follows the new chain,
// not the block it remembered, while a second reader's spots, and the
// record's, never moved.
TEST(ReadOwnSpots, AreDroppedWithTheRecordsOnAReload) {
    constexpr int kBs = 128;
    Volume v(kBs, 14);
    ASSERT_EQ(fat_open(v.fs(), v.ctrl(), "/f"), 0);
    const std::string content = pattern(3, 9 * kBs);  // blocks 1 to 9
    ASSERT_EQ(fat_write(v.fs(), v.ctrl(), "/f", content.data(), int(content.size())), 0);
    const chain_spots record_before = v.ctrl()->chains;
    v.ctrl()->looking_only = true;

    chain_spots mine{}, other{};
    std::vector<char> buf(kBs);
    ASSERT_EQ(fat_read_own(v.fs(), v.ctrl(), &mine, "/f", 5 * kBs, kBs, buf.data()), kBs);
    EXPECT_EQ(std::string(buf.data(), kBs), content.substr(5 * kBs, kBs));
    ASSERT_EQ(fat_read_own(v.fs(), v.ctrl(), &other, "/f", 2 * kBs, 10, buf.data()), 10);
    EXPECT_EQ(std::string(buf.data(), 10), content.substr(2 * kBs, 10));
    EXPECT_EQ(std::memcmp(&v.ctrl()->chains, &record_before, sizeof record_before), 0)
        << "a read with spots of its own changed the record's";

    // block 6, the sixth of the chain, is replaced by block 12: 5 -> 12 -> 7
    const std::string moved(kBs, 'm');
    const auto put_link = [&](uint32_t from, uint32_t to) {
        ASSERT_EQ(v.fs()->write_at(v.fs(), &to, 4, HEADER_SIZE + 4 * uint64_t{from}), 4);
    };
    put_link(5, 12);
    put_link(12, 7);
    put_link(6, FAT_FREE);
    ASSERT_EQ(v.fs()->write_at(v.fs(), moved.data(), kBs, v.ctrl()->blk_base + 12 * kBs), kBs);
    v.ctrl()->looking_only = false;
    ASSERT_EQ(fat_reload(v.fs(), v.ctrl()), 0);
    v.ctrl()->looking_only = true;

    ASSERT_EQ(fat_read_own(v.fs(), v.ctrl(), &mine, "/f", 5 * kBs, kBs, buf.data()), kBs);
    EXPECT_EQ(std::string(buf.data(), kBs), moved);
    ASSERT_EQ(fat_read_own(v.fs(), v.ctrl(), &other, "/f", 6 * kBs - 1, 2, buf.data()), 2);
    EXPECT_EQ(std::string(buf.data(), 2), (std::string{'m', content[6 * kBs]}));
}

}  // namespace
