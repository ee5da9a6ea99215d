// Power cuts against the barriers of a change's order: every change runs
// as the server runs it, through a line of changes (batch.h) over a disk
// whose writes since the last sync may land in any subset at a cut (a
// write-back cache), cut at every write and sync. In every image a cut can
// leave, the checker finds no damage (lost space allowed), everything
// acknowledged before the last completed sync is there, the changes in
// flight are absent or whole, and a new mount can still create and append
// without damage.
//
// Modes: "full" acknowledges a line only after its last sync; "ordered"
// acknowledges once the line's visible writes are made and syncs after.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "batch.h"
#include "crash_volume.h"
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

enum Mode { FULL, ORDERED };

// What a cut must leave: one of the states from `least` on (those
// acknowledged before the last completed sync), up to the whole of what is
// in flight.
struct Expect {
    const std::vector<Known> *states;
    size_t least = 0;
    size_t most = 0;
};

struct Tally {
    uint64_t images = 0;
};

// Checks every image a cut at this moment can leave: "" or what is wrong.
std::string judge_cuts(const PowerDisk &disk, const Expect &e, uint32_t seed,
                       const TempDir &dir, Tally *tally) {
    const std::vector<PowerPiece> pieces = pending_pieces(disk);
    const auto subsets = cut_subsets(pieces.size(), seed, 128);
    for (size_t k = 0; k < subsets.size(); k++) {
        const std::string image = after_cut(disk, pieces, subsets[k]);
        tally->images++;
        const std::string damage = damage_of(image, dir);
        if (!damage.empty()) return "damage: " + damage;
        MemVolume v(image);
        if (v.fs == nullptr) return "the image no longer mounts";
        bool matched = false;
        for (size_t s = e.least; s <= e.most && !matched; s++)
            matched = differs(v.fs, &v.ctrl, (*e.states)[s]).empty();
        if (!matched)
            return "not one of states " + std::to_string(e.least) + ".." +
                   std::to_string(e.most) + ": " + differs(v.fs, &v.ctrl, (*e.states)[e.least]);
        // a later life on the same image: one creation and one append
        if (k % 8 != 0) continue;
        if (fat_open(v.fs, &v.ctrl, "/later") != 0) return "a creation after the cut fails";
        const std::string more = pattern(seed, 700);
        if (fat_write(v.fs, &v.ctrl, "/later", more.data(), int(more.size())) != 0)
            return "an append after the cut fails";
        const std::string later = damage_of(v.mem.bytes, dir);
        if (!later.empty()) return "damage after a later change: " + later;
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
                      const TempDir &dir, Tally *tally) {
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
    Expect e{.states = &states};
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
    explicit PoweredVolume(int block_size) {
        disk.durable = disk.cached = crash_setup(block_size, &known);
        const fat_device dev = power_device(&disk);
        mounted = mount_fat(&dev, &ctrl) == 0;
        ctrl.sole = true;
    }
    ~PoweredVolume() { free(ctrl.fat_ptr); }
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
    EXPECT_EQ(run_lines(&disk, &ctrl, lines, states, mode, uint32_t(block_size), dir, &tally),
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

TEST_P(PowerCutLine, EachChangeOfTheLineIsAbsentOrWhole) {
    const auto &[block_size, mode] = GetParam();
    PoweredVolume v(block_size);
    ASSERT_TRUE(v.mounted);
    Known &known = v.known;
    PowerDisk &disk = v.disk;
    fat_ctrl &ctrl = v.ctrl;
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
    Tally tally;
    const std::string wrong =
        run_lines(&disk, &ctrl, {line}, states, mode, uint32_t(block_size), dir, &tally);
    EXPECT_EQ(wrong, "");
}

INSTANTIATE_TEST_SUITE_P(Lines, PowerCutLine,
                         testing::Combine(testing::Values(128, 1024, 4096),
                                          testing::Values(FULL, ORDERED)),
                         [](const testing::TestParamInfo<std::tuple<int, Mode>> &i) {
                             return std::string(mode_name(std::get<1>(i.param))) + "_b" +
                                    std::to_string(std::get<0>(i.param));
                         });

}  // namespace
