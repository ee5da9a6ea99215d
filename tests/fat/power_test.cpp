// Power cuts against the barriers of a change's order: every change runs
// as the server runs it, through a line of changes (batch.h) over a disk
// whose writes since the last sync may land in any subset at a cut (a
// write-back cache), cut at every write and sync. In every image a cut can
// leave, the checker finds no damage (lost space allowed), everything
// acknowledged before the last completed sync is there, the changes in
// flight are absent or whole, a new mount can still create and append
// without damage, and the repair of each distinct image frees every lost
// block and keeps what the image holds.
//
// Modes: "full" acknowledges a line only after its last sync; "ordered"
// acknowledges once the line's visible writes are made and syncs after.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "batch.h"
#include "crash_volume.h"
#include "creation.h"
#include "pattern.h"
#include "power.h"

namespace {

using Step = std::function<int(const fat_device *, fat_ctrl *)>;

// The requests that make op, as a client sends them one by one.
std::vector<Step> steps_of(const Op &op) {
    const std::string path = op.path;
    switch (op.kind) {
    case OP_MKFILE: return {[=](auto *d, auto *c) { return fat_open(d, c, path.c_str()); }};
    case OP_MKDIR: return {[=](auto *d, auto *c) { return fat_mkdir(d, c, path.c_str()); }};
    case OP_APPEND:
        return {[=](auto *d, auto *c) {
            return fat_write(d, c, path.c_str(), op.data.data(), int(op.data.size()));
        }};
    case OP_COPY: break;
    }
    std::vector<Step> steps{[=](auto *d, auto *c) { return fat_open(d, c, path.c_str()); }};
    for (int at = 0; at < 300; at += COPY_PIECE)
        steps.push_back([=](auto *d, auto *c) {
            char piece[COPY_PIECE];
            const int got = fat_read(d, c, op.src.c_str(), at, COPY_PIECE, piece);
            return got <= 0 ? got : fat_write(d, c, path.c_str(), piece, got);
        });
    return steps;
}

// The file an operation makes or grows, which a later life grows again;
// "" for a directory.
std::string grown(const Op &op) { return op.kind == OP_MKDIR ? "" : op.path; }

enum Mode { FULL, ORDERED };

// What a cut must leave: one of the states from `least` on (those
// acknowledged before the last completed sync), up to the whole of what is
// in flight.
// grow, when set, names a file of the change that a later life appends to
// wherever the state left holds it (a first append cut short may leave it
// naming a block that its len 0 does not count).
struct Expect {
    const std::vector<Known> *states;
    size_t least = 0;
    size_t most = 0;
    std::string grow;
};

struct Tally {
    uint64_t moments = 0;   // writes and syncs a cut came after
    uint64_t images = 0;    // images judged
    uint64_t repaired = 0;  // of them, distinct ones with lost space, repaired
    uint64_t freed = 0;     // the lost blocks those repairs freed
    std::unordered_set<size_t> seen;  // every distinct image, by its hash
};

// Checks every image a cut at this moment can leave: "" or what is wrong.
std::string judge_cuts(const PowerDisk &disk, const Expect &e, uint32_t seed,
                       const TempDir &dir, Tally *tally) {
    tally->moments++;
    const std::vector<PowerPiece> pieces = pending_pieces(disk);
    const auto subsets = cut_subsets(pieces.size(), seed, 128);
    for (size_t k = 0; k < subsets.size(); k++) {
        const std::string image = after_cut(disk, pieces, subsets[k]);
        tally->images++;
        const std::string damage = damage_of(image, dir);
        if (!damage.empty()) return "damage: " + damage;
        MemVolume v(image);
        if (v.fs == nullptr) return "the image no longer mounts";
        size_t matched = e.most + 1;
        for (size_t s = e.least; s <= e.most && matched > e.most; s++)
            if (differs(v.fs, &v.ctrl, (*e.states)[s]).empty()) matched = s;
        if (matched > e.most)
            return "not one of states " + std::to_string(e.least) + ".." +
                   std::to_string(e.most) + ": " + differs(v.fs, &v.ctrl, (*e.states)[e.least]);
        // each distinct image once: repaired, it keeps the state it holds
        // and has no lost space left
        if (tally->seen.insert(std::hash<std::string>{}(image)).second) {
            const Repaired r = repair_of(image, (*e.states)[matched], dir);
            if (!r.wrong.empty()) return "repaired: " + r.wrong;
            if (r.lost > 0) tally->repaired++;
            tally->freed += r.freed;
        }
        // a later life on the same image: one creation and one append, and
        // an append to what the change grew
        if (k % 8 != 0) continue;
        Known now = (*e.states)[matched];
        if (fat_open(v.fs, &v.ctrl, "/later") != 0) return "a creation after the cut fails";
        const std::string more = pattern(seed, 700);
        if (fat_write(v.fs, &v.ctrl, "/later", more.data(), int(more.size())) != 0)
            return "an append after the cut fails";
        now.dirs["/"].push_back("later");
        now.files["/later"] = more;
        if (now.files.contains(e.grow)) {
            const std::string tail = pattern(seed + 1, 60);
            if (fat_write(v.fs, &v.ctrl, e.grow.c_str(), tail.data(), int(tail.size())) != 0)
                return "an append to " + e.grow + " after the cut fails";
            now.files[e.grow] += tail;
        }
        const std::string later = damage_of(v.mem.bytes, dir);
        if (!later.empty()) return "damage after a later change: " + later;
        MemVolume again(v.mem.bytes);
        if (again.fs == nullptr) return "the image no longer mounts after a later change";
        const std::string lost = differs(again.fs, &again.ctrl, now);
        if (!lost.empty()) return "after a later change: " + lost;
    }
    return "";
}

// One line of changes, and the last of the states it may leave: while it is
// in flight a cut may leave any state from the last acknowledged one up to
// that, and once it is acknowledged only that.
struct Line {
    std::vector<Step> steps;
    size_t most;
};

// Runs the lines one after another through a batch over disk, judging a
// cut after every write and every sync of the disk.
std::string run_lines(PowerDisk *disk, fat_ctrl *ctrl, const std::vector<Line> &lines,
                      const std::vector<Known> &states, Mode mode, uint32_t seed,
                      const TempDir &dir, Tally *tally, const std::string &grow) {
    fat_device below = power_device(disk);
    // every call below is a moment a cut may come at
    struct Watched {
        fat_device dev;
        std::function<std::string()> judge;
        std::string wrong;
    } w{.dev = below, .judge = {}, .wrong = ""};
    fat_device watched{
        .read_at = [](const fat_device *d, void *b, size_t n, uint64_t at) {
            const Watched *x = static_cast<const Watched *>(d->ctx);
            return x->dev.read_at(&x->dev, b, n, at);
        },
        .write_at = [](const fat_device *d, const void *b, size_t n, uint64_t at) {
            Watched *x = static_cast<Watched *>(d->ctx);
            const ssize_t put = x->dev.write_at(&x->dev, b, n, at);
            if (x->wrong.empty()) x->wrong = x->judge();
            return put;
        },
        .sync = [](const fat_device *d) {
            Watched *x = static_cast<Watched *>(d->ctx);
            const int r = x->dev.sync(&x->dev);
            if (x->wrong.empty()) x->wrong = x->judge();
            return r;
        },
        .fd = -1,
        .ctx = &w};
    fat_batch batch{.below = &watched, .held = {}};
    const fat_device dev = fat_batch_device(&batch);
    Expect e{.states = &states, .grow = grow};
    w.judge = [&] { return judge_cuts(*disk, e, seed, dir, tally); };
    for (const Line &line : lines) {
        e.most = line.most;
        for (const Step &step : line.steps) {
            fat_batch_change(&batch);
            const int r = step(&dev, ctrl);
            if (r != 0) return "a step gave " + std::to_string(r);
        }
        if (!fat_batch_end(&batch, mode == FULL)) return "the line's end failed";
        // the replies go out here; in ordered mode only the sync after them
        // makes the line stay
        if (mode == ORDERED && !device_sync(&watched)) return "the sync after the reply failed";
        e.least = line.most;
        if (!w.wrong.empty()) return w.wrong;
    }
    return w.wrong;
}

// The crash volume's setup on a disk that loses power, mounted as the
// server mounts it, holding the image alone.
struct PoweredVolume {
    Known known;
    PowerDisk disk;
    fat_ctrl ctrl{};
    bool mounted = false;
    explicit PoweredVolume(int block_size, uint32_t num_block = CRASH_BLOCKS) {
        disk.durable = disk.cached = crash_setup(block_size, &known, num_block);
        const fat_device dev = power_device(&disk);
        mounted = mount_fat(&dev, &ctrl) == 0;
        ctrl.sole = true;
    }
    ~PoweredVolume() { fat_unmount(&ctrl); }
    PoweredVolume(const PoweredVolume &) = delete;
    PoweredVolume &operator=(const PoweredVolume &) = delete;
};

class PowerCut : public testing::TestWithParam<std::tuple<int, OpCase, Mode>> {};

TEST_P(PowerCut, LeavesASoundImageAndEveryAcknowledgedChange) {
    const auto &[block_size, c, mode] = GetParam();
    PoweredVolume v(block_size);
    ASSERT_TRUE(v.mounted);
    Known &known = v.known;
    PowerDisk &disk = v.disk;
    fat_ctrl &ctrl = v.ctrl;
    const Op op = op_of(c, block_size);
    const std::vector<Known> states = op_states(known, op);
    // each request of the operation is a line of its own
    std::vector<Line> lines;
    for (const Step &s : steps_of(op)) lines.push_back({.steps = {s}, .most = lines.size() + 1});
    TempDir dir;
    Tally tally;
    EXPECT_EQ(run_lines(&disk, &ctrl, lines, states, mode, uint32_t(block_size), dir, &tally,
                        grown(op)),
              "");
    EXPECT_GT(tally.images, 0u);
}

const char *mode_name(Mode m) { return m == FULL ? "full" : "ordered"; }

INSTANTIATE_TEST_SUITE_P(
    Changes, PowerCut,
    testing::Combine(testing::Values(128, 1024, 4096), testing::ValuesIn(crash_ops),
                     testing::Values(FULL, ORDERED)),
    [](const testing::TestParamInfo<std::tuple<int, OpCase, Mode>> &i) {
        std::string name = std::string(mode_name(std::get<2>(i.param))) + "_b" +
                           std::to_string(std::get<0>(i.param)) + "_" +
                           std::get<1>(i.param).name;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Several clients' changes in one line share its syncs: whatever subset of
// their writes a cut keeps, each is absent or whole and the rest of the
// volume is as acknowledged.
class PowerCutLine : public testing::TestWithParam<std::tuple<int, Mode>> {};

// Four clients' changes in one line on the crash volume of num_block
// blocks, judged at every moment: "" or what is wrong.
std::string line_of_four(int block_size, Mode mode, uint32_t num_block, Tally *tally) {
    PoweredVolume v(block_size, num_block);
    if (!v.mounted) return "the setup does not mount";
    Known &known = v.known;
    // changes in different places, so that any of them may land alone
    const std::vector<Op> ops = {
        {.kind = OP_MKFILE, .path = "/d/n1", .data = "", .src = ""},
        {.kind = OP_MKDIR, .path = "/full/n2", .data = "", .src = ""},
        {.kind = OP_APPEND, .path = "/a", .data = pattern(3, size_t(block_size) + 9), .src = ""},
        {.kind = OP_APPEND, .path = "/e", .data = pattern(4, 30), .src = ""},
    };
    // every combination of them, as the states a cut may leave
    std::vector<Known> states;
    for (uint32_t mask = 0; mask < (1u << ops.size()); mask++) {
        Known k = known;
        for (size_t i = 0; i < ops.size(); i++)
            if ((mask >> i) & 1) k = op_states(k, ops[i]).back();
        states.push_back(k);
    }
    Line line{.steps = {}, .most = states.size() - 1};
    for (const Op &op : ops) line.steps.push_back(steps_of(op).front());
    TempDir dir;
    return run_lines(&v.disk, &v.ctrl, {line}, states, mode, uint32_t(block_size), dir, tally,
                     "/e");
}

TEST_P(PowerCutLine, EachChangeOfTheLineIsAbsentOrWhole) {
    const auto &[block_size, mode] = GetParam();
    Tally tally;
    EXPECT_EQ(line_of_four(block_size, mode, CRASH_BLOCKS, &tally), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, PowerCutLine,
                         testing::Combine(testing::Values(128, 1024, 4096),
                                          testing::Values(FULL, ORDERED)),
                         [](const testing::TestParamInfo<std::tuple<int, Mode>> &i) {
                             return std::string(mode_name(std::get<1>(i.param))) + "_b" +
                                    std::to_string(std::get<0>(i.param));
                         });

// ---- Entries across a sector's edge
//
// A cut lands each 512-byte sector of a write whole or not at all, so an
// entry that lies across a sector boundary of the image may land one part
// without the other. Every offset of an image is a multiple of 4 (12 +
// 4 * num_block + block * block_size + 20 * slot), so a boundary that cuts
// an entry falls between two of its five words: after used and name[0..2]
// (4 bytes in), after name[3..6] (8), after the name's rest, attr and the
// gap (12: just before index) or after index (16: just before len). Block 0
// moves 4 bytes on with each further block, so some count between
// CRASH_BLOCKS and CRASH_BLOCKS + 127 puts any entry's boundary at any of
// those four places.
constexpr uint64_t SECTOR = 512;
const uint32_t edges_in_entry[] = {4, 8, 12, 16};

// Which entry of an operation lies across the edge: the one it changes (the
// file appended to, or the new entry's slot), the parent's "." whose len
// counts a new entry, or a new directory's own "." or "..".
enum Target { CHANGED_ENTRY, PARENT_DOT, NEW_DOT, NEW_DOTDOT };

// The image offset of op's target entry in image (the crash setup): 0 when
// it cannot be found. The library's own lookups say where an operation
// writes: the file's entry, or a creation's free slot and the parent's ".".
uint64_t target_at(const std::string &image, const Op &op, Target t) {
    MemVolume v(image);
    if (v.fs == nullptr) return 0;
    if (op.kind == OP_APPEND) {
        file_at file;
        return parsing_file(v.fs, &v.ctrl, op.path.c_str(), ACT_WRITE, &file) == 0 ? file.at
                                                                                    : 0;
    }
    const Action a = op.kind == OP_MKDIR ? ACT_MKDIR : ACT_MKFILE;
    new_entry ne;
    if (creation_begin(v.fs, &v.ctrl, op.path.c_str(), a, &ne) != 0 ||
        creation_slot(v.fs, &v.ctrl, a, &ne) != 0)
        return 0;
    if (t == CHANGED_ENTRY) return ne.slot;
    if (t == PARENT_DOT) return ne.fs_radice;
    // the block that fat_mkdir takes next, once the parent has its room
    uint32_t block = 0;
    if (fat_take_block(&v.ctrl, FAT_EOC, &block) != 0) return 0;
    return fat_block_offset(&v.ctrl, block) + (t == NEW_DOTDOT ? ENTRY_SIZE : 0);
}

// The block count, CRASH_BLOCKS or more, at which a sector boundary lies
// edge bytes into the entry from_base bytes past block 0.
uint32_t edge_blocks(uint64_t from_base, uint32_t edge) {
    // where that boundary would fall with no FAT at all; each block of
    // FAT moves it 4 bytes on, so SECTOR / 4 blocks go round a sector
    const uint64_t at = (HEADER_SIZE + from_base + edge) % SECTOR;
    uint32_t n = uint32_t((SECTOR - at) % SECTOR / 4);
    while (n < CRASH_BLOCKS) n += uint32_t(SECTOR / 4);
    return n;
}

// The block count that puts the boundary edge bytes into op's target
// entry, found on the crash setup at this block size: 0 when the target
// cannot be found.
uint32_t blocks_for_edge(int block_size, const Op &op, Target t, uint32_t edge) {
    Known known;
    const uint64_t at = target_at(crash_setup(block_size, &known), op, t);
    if (at == 0) return 0;
    return edge_blocks(at - blk_base_for(CRASH_BLOCKS), edge);
}

struct EdgeCase {
    OpCase op;
    Target target;
    uint32_t edge;
};

// Every operation with each entry it writes across each edge: an append
// rewrites its file's entry (a first append both index and len); a creation
// writes its new entry and the parent's "." len (a copy's first append
// rewrites the entry it made), and a new directory its "." and "..".
std::vector<EdgeCase> edge_cases() {
    std::vector<EdgeCase> cases;
    for (const OpCase &c : crash_ops)
        for (const uint32_t edge : edges_in_entry) {
            cases.push_back({.op = c, .target = CHANGED_ENTRY, .edge = edge});
            if (c.kind != OP_APPEND) cases.push_back({.op = c, .target = PARENT_DOT, .edge = edge});
            if (c.kind != OP_MKDIR) continue;
            cases.push_back({.op = c, .target = NEW_DOT, .edge = edge});
            cases.push_back({.op = c, .target = NEW_DOTDOT, .edge = edge});
        }
    return cases;
}

const char *const target_names[] = {"entry", "parent_dot", "new_dot", "new_dotdot"};

void PrintTo(const EdgeCase &c, std::ostream *os) {
    *os << c.op.name << ", " << target_names[c.target] << " across a sector " << c.edge
        << " bytes in";
}

// Across every case, for the figures quoted about the volume.
Tally edge_tally;

class PowerCutAtSectorEdge : public testing::TestWithParam<std::tuple<int, EdgeCase, Mode>> {
protected:
    static void TearDownTestSuite() {
        const std::string line = std::to_string(edge_tally.moments) + " moments cut, " +
                                 std::to_string(edge_tally.images) + " images judged, " +
                                 std::to_string(edge_tally.repaired) +
                                 " with lost space repaired, " +
                                 std::to_string(edge_tally.freed) + " lost blocks freed";
        RecordProperty("power_cuts_at_sector_edges", line);
        printf("power cuts at sector edges: %s\n", line.c_str());
    }
};

TEST_P(PowerCutAtSectorEdge, LeavesASoundImageAndEveryAcknowledgedChange) {
    const auto &[block_size, c, mode] = GetParam();
    const Op op = op_of(c.op, block_size);
    const uint32_t num_block = blocks_for_edge(block_size, op, c.target, c.edge);
    ASSERT_NE(num_block, 0u);
    PoweredVolume v(block_size, num_block);
    ASSERT_TRUE(v.mounted);
    // the entry does lie across the boundary at this count
    const uint64_t at = target_at(v.disk.durable, op, c.target);
    ASSERT_NE(at, 0u);
    ASSERT_EQ((at + c.edge) % SECTOR, 0u) << "entry at " << at << ", " << num_block << " blocks";
    const std::vector<Known> states = op_states(v.known, op);
    std::vector<Line> lines;
    for (const Step &s : steps_of(op)) lines.push_back({.steps = {s}, .most = lines.size() + 1});
    TempDir dir;
    Tally tally;
    EXPECT_EQ(run_lines(&v.disk, &v.ctrl, lines, states, mode, uint32_t(block_size), dir, &tally,
                        grown(op)),
              "")
        << num_block << " blocks, entry at " << at;
    EXPECT_GT(tally.images, 0u);
    edge_tally.moments += tally.moments;
    edge_tally.images += tally.images;
    edge_tally.repaired += tally.repaired;
    edge_tally.freed += tally.freed;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, PowerCutAtSectorEdge,
    testing::Combine(testing::Values(128, 1024, 4096), testing::ValuesIn(edge_cases()),
                     testing::Values(FULL, ORDERED)),
    [](const testing::TestParamInfo<std::tuple<int, EdgeCase, Mode>> &i) {
        const EdgeCase &c = std::get<1>(i.param);
        std::string name = std::string(mode_name(std::get<2>(i.param))) + "_b" +
                           std::to_string(std::get<0>(i.param)) + "_" + c.op.name + "_" +
                           target_names[c.target] + "_edge" + std::to_string(c.edge);
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The line of four clients' changes with the first append's entry (/e)
// across an edge: between its index and len, and just before its index.
class PowerCutLineAtSectorEdge : public testing::TestWithParam<std::tuple<int, Mode, uint32_t>> {};

TEST_P(PowerCutLineAtSectorEdge, EachChangeOfTheLineIsAbsentOrWhole) {
    const auto &[block_size, mode, edge] = GetParam();
    const Op first_append{.kind = OP_APPEND, .path = "/e", .data = "x", .src = ""};
    const uint32_t num_block = blocks_for_edge(block_size, first_append, CHANGED_ENTRY, edge);
    ASSERT_NE(num_block, 0u);
    Tally tally;
    EXPECT_EQ(line_of_four(block_size, mode, num_block, &tally), "") << num_block << " blocks";
}

INSTANTIATE_TEST_SUITE_P(Lines, PowerCutLineAtSectorEdge,
                         testing::Combine(testing::Values(128, 1024, 4096),
                                          testing::Values(FULL, ORDERED),
                                          testing::Values(12u, 16u)),
                         [](const testing::TestParamInfo<std::tuple<int, Mode, uint32_t>> &i) {
                             return std::string(mode_name(std::get<1>(i.param))) + "_b" +
                                    std::to_string(std::get<0>(i.param)) + "_edge" +
                                    std::to_string(std::get<2>(i.param));
                         });

}  // namespace
