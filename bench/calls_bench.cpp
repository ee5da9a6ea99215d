// Calls on the image per operation, counted by a device that wraps the
// image's descriptor (counting.h), the image mounted as the server holds it
// (sole: the volume answers from what it remembers): a listing of a
// directory that an earlier listing indexed, a 4 KiB read, a 4 KiB append
// by fat_append (the mount's "A") and by fat_write (the tools' "W"). The
// figure of each is the most reads and writes any one of OPS operations
// made, beside their mean; its syncs, the barriers between a change's
// steps, are counted apart, the most of any one operation. The first
// operation on each file after its creation stands apart, as the first
// listing does: it learns what the later ones reuse, and its count is said
// in the label.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "benches.h"
#include "counting.h"
#include "fat.h"
#include "scratch.h"

namespace {

constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = 8192;
constexpr int DIR_FILES = 100;  // three blocks of entries with "." and ".."
constexpr int OPS = 256;        // of each kind, 1 MiB of each file
constexpr int REPETITIONS = 3;

// The mounted image, every call on it counted.
struct counted_volume {
    std::string image;
    int fd = -1;
    counting_device c;
    fat_ctrl ctrl{};
};

bool open_volume(counted_volume *v) {
    v->image = scratch_dir() + "/calls.img";
    if (scratch_dir().empty() || !make_image(v->image, BLOCK_SIZE, NUM_BLOCK)) return false;
    v->fd = fat_image_open(v->image.c_str());
    if (v->fd < 0) return false;
    counting_wrap(&v->c, fat_device_fd(v->fd));
    if (mount_fat(&v->c.dev, &v->ctrl) != 0) return false;
    // the benchmark holds the image alone, as the server does under its lock
    v->ctrl.sole = true;
    return true;
}

void close_volume(counted_volume *v) {
    fat_unmount(&v->ctrl);
    v->ctrl = fat_ctrl{};
    if (v->fd >= 0) close(v->fd);
    v->fd = -1;
    scratch_drop(v->image);
}

// What the counted operations of one kind made: the most reads and writes
// of any one and their kinds then, their mean, the most syncs of any one,
// and the first operation's calls (uncounted).
struct tally {
    device_calls most;
    double mean = 0;
    uint64_t most_syncs = 0;
    device_calls first;
};

// Runs op OPS + 1 times (0..OPS), counting each but the first: the tally,
// or false when an operation failed.
bool count_ops(counted_volume *v, const std::function<bool(int)> &op, tally *t) {
    uint64_t sum = 0;
    for (int k = 0; k <= OPS; k++) {
        const device_calls before = v->c.calls;
        if (!op(k)) return false;
        const device_calls made = calls_since(before, v->c.calls);
        if (k == 0) {
            t->first = made;
            continue;
        }
        sum += made.moves();
        if (made.moves() > t->most.moves()) t->most = made;
        t->most_syncs = std::max(t->most_syncs, made.syncs);
    }
    t->mean = double(sum) / OPS;
    return true;
}

bool make_tree(counted_volume *v) {
    fat_device *dev = &v->c.dev;
    if (fat_mkdir(dev, &v->ctrl, "/d") != 0) return false;
    for (int i = 0; i < DIR_FILES; i++) {
        char path[32];
        snprintf(path, sizeof path, "/d/f%03d", i);
        if (fat_open(dev, &v->ctrl, path) != 0) return false;
    }
    return fat_open(dev, &v->ctrl, "/a") == 0 && fat_open(dev, &v->ctrl, "/w") == 0;
}

bool list_d(counted_volume *v) {
    char *list = nullptr;
    const int r = fat_ls(&v->c.dev, &v->ctrl, "/d", &list);
    free(list);
    return r == 0;
}

bool append_a(counted_volume *v, int k) {
    uint32_t appended = 0, end = 0;
    return fat_append(&v->c.dev, &v->ctrl, "/a", FAT_AT_END, piece(uint64_t(k)), PIECE,
                      &appended, &end) == 0 &&
           appended == PIECE;
}

bool write_w(counted_volume *v, int k) {
    return fat_write(&v->c.dev, &v->ctrl, "/w", piece(uint64_t(k)), int(PIECE)) == 0;
}

bool read_a(counted_volume *v, int k) {
    char got[PIECE];
    return fat_read(&v->c.dev, &v->ctrl, "/a", int(uint64_t(k) * PIECE), int(PIECE), got) ==
               int(PIECE) &&
           memcmp(got, piece(uint64_t(k)), PIECE) == 0;
}

void put(benchmark::State &state, const char *name, const tally &t) {
    state.counters[name] = double(t.most.moves());
    state.counters[std::string(name) + ".mean"] = t.mean;
    state.counters[std::string(name) + ".syncs"] = double(t.most_syncs);
}

std::string said(const char *what, const tally &t) {
    char buf[200];
    snprintf(buf, sizeof buf,
             "%s at most %llu reads + %llu writes, at most %llu syncs; the first %llu + %llu, "
             "%llu syncs",
             what, static_cast<unsigned long long>(t.most.reads),
             static_cast<unsigned long long>(t.most.writes),
             static_cast<unsigned long long>(t.most_syncs),
             static_cast<unsigned long long>(t.first.reads),
             static_cast<unsigned long long>(t.first.writes),
             static_cast<unsigned long long>(t.first.syncs));
    return buf;
}

void bench_calls(benchmark::State &state) {
    counted_volume v;
    tally ls, append, write, read;
    bool done = false;
    for (auto _ : state) {
        // the listing first, while /d's blocks follow one another on disk;
        // /a then /w, each in blocks of its own in a row
        done = open_volume(&v) && make_tree(&v) &&
               count_ops(&v, [&](int) { return list_d(&v); }, &ls) &&
               count_ops(&v, [&](int k) { return append_a(&v, k); }, &append) &&
               count_ops(&v, [&](int k) { return write_w(&v, k); }, &write) &&
               count_ops(&v, [&](int k) { return read_a(&v, k); }, &read);
    }
    close_volume(&v);
    if (!done) {
        state.SkipWithError("an operation on the counted image failed");
        return;
    }
    put(state, "L", ls);
    put(state, "R", read);
    put(state, "A", append);
    put(state, "W", write);
    state.SetLabel("image of " + std::to_string(NUM_BLOCK) + " blocks of 1024 B fresh by "
                   "fat_format, opened and mounted as the server holds it (sole), its "
                   "descriptor's device wrapped to count; " +
                   std::to_string(OPS) + " of each after one uncounted: " +
                   said("L of /d (100 files):", ls) + "; " + said("R 4 KiB of /a:", read) +
                   "; " + said("A 4 KiB to /a:", append) + "; " +
                   said("W 4 KiB to /w:", write));
}

}  // namespace

void register_calls_benches() {
    benchmark::RegisterBenchmark("image/calls", bench_calls)
        ->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
