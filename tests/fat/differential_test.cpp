// The library against its literal algorithms (tests/fat/literal): two
// images from the same start, one driven by the library and one by the
// literal copy, through the same seeded sequence of operations on a small
// volume that fills up. After every step both give the same result (the
// same bytes read, the same listing) and the images are the same byte for
// byte, so every shortcut the library takes must land exactly what the
// plain walk lands, in failures and rollbacks too. A third image follows
// the library made to forget its directory indexes before every call: the
// same again, and the same stream position after every call that succeeds.
// A remount of all drops whatever each keeps in memory; the sequence goes
// on from there. Some sequences start from a hand-made image, most of them
// damaged; some crowd one directory with hundreds of entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "diff_ops.h"
#include "dir_index.h"
#include "fat.h"
#include "image.h"
#include "literal/literal.h"
#include "memimage.h"
#include "pattern.h"
#include "volume.h"

namespace {

constexpr int STEPS = 400;
constexpr uint32_t SEEDS = 50;

// The library's side: an image in memory, mounted; with sole, as the
// server mounts it, holding the image alone (what it remembers answers
// without being read again).
struct RealSide {
    MemImage mem;
    fat_device *fs = nullptr;
    fat_ctrl ctrl{};
    bool sole = false;
    ~RealSide() { unmount(); }
    bool mount() {
        ctrl = fat_ctrl{};
        fs = mount_mem(&mem, &ctrl);
        ctrl.sole = sole;
        return fs != nullptr;
    }
    void unmount() {
        if (fs != nullptr) close_mem(fs, &ctrl);
        fs = nullptr;
    }
};

// The literal side, on a stream over its image with the same faults.
struct LiteralSide {
    MemImage mem;
    FILE *fs = nullptr;
    literal::fat_ctrl ctrl{};
    ~LiteralSide() { unmount(); }
    bool mount() {
        mem.pos = 0;  // a mount reads from where the stream stands
        fs = open_mem_stream(&mem);
        if (fs == nullptr) return false;
        ctrl = literal::fat_ctrl{};
        return literal::mount_fat(fs, &ctrl) == 0;
    }
    void unmount() {
        if (fs == nullptr) return;
        free(ctrl.fat_ptr);
        ctrl.fat_ptr = nullptr;
        fclose(fs);
        fs = nullptr;
    }
};

// What one side gave for one operation.
struct Outcome {
    int result = 0;
    std::string listing;  // fat_ls's string, when it gave 0
    std::string buffer;   // fat_read's buffer: the bytes read and what follows
};

// Fills fat_read's buffer before each read, so that a byte written past the
// count shows.
constexpr char UNTOUCHED = '\x5a';

// The calls are unqualified: the control record's namespace picks the
// library's operation or its literal copy.
template <typename Image, typename Ctrl>
Outcome run_op(Image *fs, Ctrl *ctrl, const Op &op, std::vector<char> &buffer) {
    Outcome out;
    const char *path = op.path.c_str();
    switch (op.kind) {
    case OP_MKDIR: out.result = fat_mkdir(fs, ctrl, path); break;
    case OP_MKFILE: out.result = fat_open(fs, ctrl, path); break;
    case OP_LS: {
        char *list = nullptr;
        out.result = fat_ls(fs, ctrl, path, &list);
        if (out.result == 0) out.listing = list;
        free(list);
        break;
    }
    case OP_WRITE:
        out.result = fat_write(fs, ctrl, path, op.data.data(), int(op.data.size()));
        break;
    case OP_READ: {
        std::fill(buffer.begin(), buffer.end(), UNTOUCHED);
        out.result = fat_read(fs, ctrl, path, op.start, op.len, buffer.data());
        const size_t seen = std::min(buffer.size(), size_t(std::max(out.result, 0)) + 64);
        out.buffer.assign(buffer.data(), seen);
        break;
    }
    case OP_REMOUNT: break;
    }
    return out;
}

// Where an image offset lies: the header, a FAT entry or a block's byte.
std::string place(const std::string &img, size_t at) {
    const boot_sector h = header_at(img);
    if (at < HEADER_SIZE) return "header byte " + std::to_string(at);
    const size_t base = blk_base_of(img);
    if (at < base) return "FAT entry " + std::to_string((at - HEADER_SIZE) / 4);
    const size_t bs = size_t(h.block_size);
    return "block " + std::to_string((at - base) / bs) + " byte " +
           std::to_string((at - base) % bs);
}

// "" when the images are the same; otherwise where they first differ.
std::string image_difference(const std::string &real, const std::string &lit) {
    if (real == lit) return "";
    if (real.size() != lit.size())
        return "image lengths " + std::to_string(real.size()) + " (library) and " +
               std::to_string(lit.size()) + " (literal)";
    const size_t at = size_t(std::mismatch(real.begin(), real.end(), lit.begin()).first -
                             real.begin());
    return "images first differ at offset " + std::to_string(at) + " (" + place(real, at) +
           ")";
}

// "" when both sides gave the same; otherwise what differs.
std::string outcome_difference(const Outcome &real, const Outcome &lit) {
    if (real.result != lit.result)
        return "results " + std::to_string(real.result) + " (library) and " +
               std::to_string(lit.result) + " (literal)";
    if (real.listing != lit.listing)
        return "listings \"" + real.listing + "\" (library) and \"" + lit.listing +
               "\" (literal)";
    if (real.buffer != lit.buffer) {
        const size_t at = size_t(
            std::mismatch(real.buffer.begin(), real.buffer.end(), lit.buffer.begin()).first -
            real.buffer.begin());
        return "read buffers first differ at byte " + std::to_string(at);
    }
    return "";
}

// ---- Starts ----

// A FAT entry's offset in the image.
constexpr uint64_t fat_at(uint32_t block) { return HEADER_SIZE + 4 * uint64_t{block}; }

// A hand-made volume: the directory /d holding the file f (two and a half
// blocks, in blocks 2, 3 and 6) and the directory s (block 4), and the file
// /g (10 bytes in block 5).
std::string hand_made(int block_size, uint32_t num_block, Tree *tree) {
    std::string img = fresh_image(block_size, num_block);
    const uint32_t bs = uint32_t(block_size);
    const uint32_t f_len = 2 * bs + bs / 2;
    auto entry = [&](uint32_t block, uint32_t k, const char *name, char attr, uint32_t index,
                     uint32_t len) {
        put_entry(img, block_at(img, block) + k * ENTRY_SIZE, make_entry(name, attr, index, len));
    };
    entry(0, 0, ".", SUB_ENTRY, 0, 4 * ENTRY_SIZE);
    entry(0, 2, "d", SUB_ENTRY, 1, 2 * ENTRY_SIZE);
    entry(0, 3, "g", FILE_ENTRY, 5, 10);
    entry(1, 0, ".", SUB_ENTRY, 1, 4 * ENTRY_SIZE);
    entry(1, 1, "..", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    entry(1, 2, "f", FILE_ENTRY, 2, f_len);
    entry(1, 3, "s", SUB_ENTRY, 4, 2 * ENTRY_SIZE);
    entry(4, 0, ".", SUB_ENTRY, 4, 2 * ENTRY_SIZE);
    entry(4, 1, "..", SUB_ENTRY, 1, 2 * ENTRY_SIZE);
    const std::vector<std::pair<uint32_t, uint32_t>> links = {
        {1, FAT_EOC}, {2, 3}, {3, 6}, {6, FAT_EOC}, {4, FAT_EOC}, {5, FAT_EOC}};
    for (auto [block, link] : links) put_u32(img, fat_at(block), link);
    const std::string f = pattern(7, f_len);
    img.replace(block_at(img, 2), bs, f, 0, bs);
    img.replace(block_at(img, 3), bs, f, bs, bs);
    img.replace(block_at(img, 6), bs / 2, f, 2 * bs, bs / 2);
    img.replace(block_at(img, 5), 10, pattern(8, 10));
    *tree = Tree{.dirs = {"/", "/d", "/d/s"},
                 .files = {"/g", "/d/f"},
                 .lengths = {{"/g", 10}, {"/d/f", f_len}}};
    return img;
}

struct Start {
    const char *name;
    bool hand_made;  // or a freshly formatted volume
    // applied to the hand-made image and what the sequence knows of it
    std::function<void(std::string &img, Tree *tree)> change;  // none when empty
};

// The hand-made volume with its root's first block full of empty files and
// one block free, the others lost: the first creation in the root takes the
// last block for the root, and a directory then finds none for itself.
void one_block_left(std::string &img, Tree *tree) {
    const boot_sector h = header_at(img);
    const uint32_t per_block = MAX_ENTRY(h.block_size);
    for (uint32_t k = 4; k < per_block; k++) {
        const std::string name = "e" + std::to_string(k);
        put_entry(img, block_at(img, 0) + k * ENTRY_SIZE,
                  make_entry(name.c_str(), FILE_ENTRY, 0, 0));
        tree->files.push_back("/" + name);
        tree->lengths["/" + name] = 0;
    }
    put_u32(img, block_at(img, 0) + 16, per_block * ENTRY_SIZE);
    for (uint32_t b = 7; b + 1 < h.num_block; b++) put_u32(img, fat_at(b), FAT_EOC);
}

const std::vector<Start> starts = {
    {"fresh", false, nullptr},
    {"hand-made", true, nullptr},
    {"one block left", true, one_block_left},
    {"looping chain", true, [](std::string &img, Tree *) { put_u32(img, fat_at(6), 2); }},
    {"link out of range", true,
     [](std::string &img, Tree *) { put_u32(img, fat_at(3), header_at(img).num_block + 3); }},
    {"last block marked free", true,
     [](std::string &img, Tree *) { put_u32(img, fat_at(6), FAT_FREE); }},
    {"dot len longer than its chain", true,
     [](std::string &img, Tree *) {
         const uint32_t entries = 3 * MAX_ENTRY(header_at(img).block_size);
         put_u32(img, block_at(img, 1) + 16, entries * ENTRY_SIZE);
     }},
    // f and s hidden: new entries of /d land on theirs
    {"dot len shorter than its entries", true,
     [](std::string &img, Tree *) { put_u32(img, block_at(img, 1) + 16, 2 * ENTRY_SIZE); }},
    // /g starts in f's first block: an append to either writes over the other,
    // and /g's first new block relinks f's chain
    {"two files sharing a chain", true,
     [](std::string &img, Tree *) {
         put_u32(img, block_at(img, 0) + 3 * ENTRY_SIZE + 12, 2);
         put_u32(img, fat_at(5), FAT_FREE);
     }},
    // a seventh block behind f's last, right after it on disk
    {"chain longer than its length", true,
     [](std::string &img, Tree *) {
         put_u32(img, fat_at(6), 7);
         put_u32(img, fat_at(7), FAT_EOC);
     }},
    // /g's 50 bytes lie in the block of the directory /d/s: an append to /g
    // writes over the third entry of s and beyond, once s has them
    {"file data in a directory's block", true,
     [](std::string &img, Tree *tree) {
         put_u32(img, block_at(img, 0) + 3 * ENTRY_SIZE + 12, 4);
         put_u32(img, block_at(img, 0) + 3 * ENTRY_SIZE + 16, 50);
         put_u32(img, fat_at(5), FAT_FREE);
         tree->lengths["/g"] = 50;
     }},
};

// Four seeds in fourteen start fresh, the rest from the hand-made volume,
// as it is or changed; the volume's size cycles through three.
const Start &start_of(uint32_t seed) {
    const uint32_t k = seed % uint32_t(3 + starts.size());
    return k < 4 ? starts[0] : starts[1 + (k - 4)];
}

uint32_t blocks_of(int block_size, uint32_t seed) {
    static constexpr uint32_t counts[2][3] = {{32, 128, 384}, {16, 48, 160}};
    return counts[block_size == 128 ? 0 : 1][(seed / 10) % 3];
}

// ---- The test ----

// The library once more, made to forget every directory it has indexed
// before each operation: its results, bytes and stream positions are what
// the library gives without indexes, so that where a successful call leaves
// the stream can be held against the indexed library's.
struct UnindexedSide {
    RealSide side;
    Outcome run(const Op &op, std::vector<char> &buffer) {
        dir_index_forget_all(&side.ctrl);
        return run_op(side.fs, &side.ctrl, op, buffer);
    }
};

// A sequence: its volume and start, how many steps, where its new entries
// go.
struct Sequence {
    int block_size;
    uint32_t seed;
    uint32_t num_block;
    const Start *start;
    int steps;
    Crowd crowd;
    bool sole;
};

void run_sequence(const Sequence &q) {
    Tree tree;
    std::string img = q.start->hand_made ? hand_made(q.block_size, q.num_block, &tree)
                                         : fresh_image(q.block_size, q.num_block);
    if (q.start->change) q.start->change(img, &tree);
    SCOPED_TRACE("seed " + std::to_string(q.seed) + ", " + std::to_string(q.num_block) +
                 " blocks of " + std::to_string(q.block_size) + ", start " + q.start->name);

    RealSide real;
    real.sole = q.sole;
    LiteralSide lit;
    UnindexedSide plain;
    real.mem.bytes = lit.mem.bytes = plain.side.mem.bytes = img;
    ASSERT_TRUE(real.mount());
    ASSERT_TRUE(lit.mount());
    ASSERT_TRUE(plain.side.mount());
    std::vector<char> real_buffer(img.size()), lit_buffer(img.size()), plain_buffer(img.size());
    std::mt19937 gen(q.seed);
    for (int step = 0; step < q.steps; step++) {
        // at least one remount in every sequence, half way
        const Op op = step == q.steps / 2 ? Op{.kind = OP_REMOUNT}
                                          : next_op(gen, tree, q.block_size, q.crowd);
        const std::string at = "step " + std::to_string(step) + ": " + describe(op);
        Outcome a, b, c;
        if (op.kind == OP_REMOUNT) {
            real.unmount();
            lit.unmount();
            plain.side.unmount();
            ASSERT_TRUE(real.mount()) << at;
            ASSERT_TRUE(lit.mount()) << at;
            ASSERT_TRUE(plain.side.mount()) << at;
        } else {
            a = run_op(real.fs, &real.ctrl, op, real_buffer);
            b = run_op(lit.fs, &lit.ctrl, op, lit_buffer);
            c = plain.run(op, plain_buffer);
        }
        ASSERT_EQ(outcome_difference(a, b), "") << at;
        ASSERT_EQ(image_difference(real.mem.bytes, lit.mem.bytes), "") << at;
        ASSERT_EQ(outcome_difference(a, c), "") << at << " (without indexes)";
        ASSERT_EQ(image_difference(real.mem.bytes, plain.side.mem.bytes), "")
            << at << " (without indexes)";
        const bool succeeded = a.result == 0 || (op.kind == OP_READ && a.result > 0);
        if (succeeded) note_success(&tree, op);
    }
}

using SeedCase = std::tuple<int, uint32_t, bool>;

class Differential : public testing::TestWithParam<SeedCase> {};

TEST_P(Differential, SameResultsAndSameBytesAtEveryStep) {
    const int block_size = std::get<0>(GetParam());
    const uint32_t seed = std::get<1>(GetParam());
    run_sequence(Sequence{.block_size = block_size,
                          .seed = seed,
                          .num_block = blocks_of(block_size, seed),
                          .start = &start_of(seed),
                          .steps = STEPS,
                          .crowd = seed % 3 == 2 ? CROWD_ROOT : CROWD_NONE,
                          .sole = std::get<2>(GetParam())});
}

std::string seed_name(const testing::TestParamInfo<SeedCase> &info) {
    return "b" + std::to_string(std::get<0>(info.param)) + "_seed" +
           std::to_string(std::get<1>(info.param)) + (std::get<2>(info.param) ? "_sole" : "");
}

INSTANTIATE_TEST_SUITE_P(Seeds, Differential,
                         testing::Combine(testing::Values(128, 1024), testing::Range(0u, SEEDS),
                                          testing::Bool()),
                         seed_name);

// One directory below the root grows to some hundreds of entries over many
// blocks, while lookups, appends, reads and listings keep coming back to
// it: most calls are answered by its index, and must still land what the
// walk lands. A volume large enough that it rarely fills; the starts cycle
// as above.
constexpr int CROWDED_STEPS = 1200;
constexpr uint32_t CROWDED_SEEDS = 8;

class Crowded : public testing::TestWithParam<SeedCase> {};

TEST_P(Crowded, SameResultsAndSameBytesAtEveryStep) {
    const int block_size = std::get<0>(GetParam());
    const uint32_t seed = std::get<1>(GetParam());
    run_sequence(Sequence{.block_size = block_size,
                          .seed = seed,
                          .num_block = block_size == 128 ? 4096u : 1024u,
                          .start = &start_of(seed * 5),
                          .steps = CROWDED_STEPS,
                          .crowd = CROWD_ONE,
                          .sole = std::get<2>(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Seeds, Crowded,
                         testing::Combine(testing::Values(128, 1024),
                                          testing::Range(0u, CROWDED_SEEDS), testing::Bool()),
                         seed_name);

}  // namespace
