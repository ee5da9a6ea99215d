// Volume size: the same small operations on a volume of 1,024 blocks and one
// of 1,048,576 blocks (both of 128 bytes), each image opened as the server
// opens it, its syncs doing nothing as in the server's --sync off: a sync
// costs a hundred times the operation, and would hide what grows with the
// volume. Nothing in them should grow with it. The two volumes take turns,
// one operation each, so that the machine's load at any moment weighs on
// both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "benches.h"
#include "fat.h"
#include "scratch.h"

namespace {

constexpr int BLOCK_SIZE = 128;
constexpr uint32_t SMALL = 1024;
constexpr uint32_t LARGE = 1048576;
constexpr int REPETITIONS = 5;

enum class volume_op { mkfile, mkdir, append1 };

// Each fits the small volume with room to spare: 500 directories take 500
// blocks and the root's 100, a file of 1,000 bytes 8.
constexpr int64_t MKFILE_OPS = 500;
constexpr int64_t MKDIR_OPS = 500;
constexpr int64_t APPEND_OPS = 1000;

using clock_type = std::chrono::steady_clock;

const char *op_name(volume_op op) {
    switch (op) {
    case volume_op::mkfile: return "mkfile";
    case volume_op::mkdir: return "mkdir";
    case volume_op::append1: return "append1";
    }
    return "";
}

int64_t op_count(volume_op op) {
    switch (op) {
    case volume_op::mkfile: return MKFILE_OPS;
    case volume_op::mkdir: return MKDIR_OPS;
    case volume_op::append1: return APPEND_OPS;
    }
    return 0;
}

// A mounted fresh image and the time its operations took.
struct volume {
    std::string image;
    std::string made;  // how the image stood before the first operation
    mounted_image m;
    double seconds = 0;
};

bool open_volume(volume *v, const std::string &name, uint32_t num_block, volume_op op) {
    v->image = scratch_dir() + "/" + name;
    if (scratch_dir().empty() || !make_image(v->image, BLOCK_SIZE, num_block)) return false;
    v->made = file_state(v->image);
    return mount_image(&v->m, v->image, barriers::none) &&
           (op != volume_op::append1 || fat_open(&v->m.dev, &v->m.ctrl, "/a") == 0);
}

void close_volume(volume *v) {
    unmount_image(&v->m);
    scratch_drop(v->image);
}

// The i-th operation, timed: new names in the root for mkfile and mkdir,
// one more byte of /a for the append. 0 or a result code.
int apply(volume_op op, volume *v, int64_t i) {
    char path[32];
    const auto start = clock_type::now();
    int r = EBADARG;
    switch (op) {
    case volume_op::mkfile:
        snprintf(path, sizeof path, "/f%05lld", static_cast<long long>(i));
        r = fat_open(&v->m.dev, &v->m.ctrl, path);
        break;
    case volume_op::mkdir:
        snprintf(path, sizeof path, "/d%05lld", static_cast<long long>(i));
        r = fat_mkdir(&v->m.dev, &v->m.ctrl, path);
        break;
    case volume_op::append1: r = fat_write(&v->m.dev, &v->m.ctrl, "/a", "x", 1); break;
    }
    v->seconds += std::chrono::duration<double>(clock_type::now() - start).count();
    return r;
}

void bench_volume_op(benchmark::State &state, volume_op op) {
    volume small, large;
    if (!open_volume(&small, "small.img", SMALL, op) ||
        !open_volume(&large, "large.img", LARGE, op)) {
        state.SkipWithError("cannot make and mount the images");
        close_volume(&small);
        close_volume(&large);
        return;
    }
    int64_t i = 0;
    for (auto _ : state) {
        // which goes first alternates too, so that neither always finds the
        // caches as the other left them
        volume *first = i % 2 == 0 ? &small : &large;
        volume *second = i % 2 == 0 ? &large : &small;
        int r = apply(op, first, i);
        volume *failed = first;
        if (r == 0) {
            r = apply(op, second, i);
            failed = second;
        }
        if (r != 0) {
            state.SkipWithError((std::string(op_name(op)) + " failed on the " +
                                 (failed == &small ? "small" : "large") + " volume: " +
                                 std::to_string(r))
                                    .c_str());
            break;
        }
        i++;
    }
    if (i > 0) {
        state.counters["small"] = small.seconds / double(i);
        state.counters["large"] = large.seconds / double(i);
    }
    state.SetLabel("small: " + std::to_string(SMALL) + " blocks (" + small.made + "); large: " +
                   std::to_string(LARGE) + " blocks (" + large.made + "); both of " +
                   std::to_string(BLOCK_SIZE) + " B, fresh by fat_format as dvol_create makes "
                   "them, opened and mounted as the server holds them (sole), their syncs doing "
                   "nothing as in --sync off; one op on each in turn");
    close_volume(&small);
    close_volume(&large);
}

}  // namespace

void register_volume_benches() {
    for (const volume_op op : {volume_op::mkfile, volume_op::mkdir, volume_op::append1})
        benchmark::RegisterBenchmark((std::string("volume/") + op_name(op)).c_str(),
                                     bench_volume_op, op)
            ->Iterations(op_count(op))
            ->Repetitions(REPETITIONS)
            ->Unit(benchmark::kMicrosecond);
}
