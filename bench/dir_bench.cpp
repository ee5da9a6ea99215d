// Directory size, through the volume library: creating many files in one
// directory, and reading a file of a large directory against the same read
// in a small one. Neither should grow with the directory's size. The image
// (1024-byte blocks, fresh by fat_format as dvol_create makes it) holds
// /big, the large directory, and /small, one of 100 entries; dir/create
// fills /big and leaves the image for dir/read, which fills it itself when
// it runs alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benches.h"
#include "fat.h"
#include "scratch.h"

namespace {

constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t DEFAULT_FILES = 100000;
constexpr uint32_t SMALL_FILES = 98;  // with "." and "..", 100 entries
constexpr uint32_t WINDOW = 10000;    // creations averaged at each end
constexpr uint32_t READ_BYTES = 16;
constexpr int64_t READ_OPS = 2000;
constexpr int READ_REPETITIONS = 3;

using clock_type = std::chrono::steady_clock;

// Files created in /big: DVOL_BENCH_DIR_FILES when set (for quicker runs
// while the directory's walk is linear), 100,000 otherwise.
uint32_t big_files() {
    const char *env = getenv("DVOL_BENCH_DIR_FILES");
    if (env == nullptr || *env == 0) return DEFAULT_FILES;
    const unsigned long n = strtoul(env, nullptr, 10);
    return n >= 20 && n <= 9999999 ? uint32_t(n) : DEFAULT_FILES;
}

uint32_t window(uint32_t files) { return std::min(WINDOW, files / 10); }

// 50 entries a further directory block, and room for the data of the two
// files read
uint32_t num_block(uint32_t files) { return 4096 + files / 25; }

std::string file_name(const char *dir, uint32_t i) {
    char path[32];
    snprintf(path, sizeof path, "/%s/f%07u", dir, i);
    return path;
}

// The image both benchmarks use, once dir/create has filled it.
struct dir_image {
    std::string path;
    std::string made;  // how it stood before the first creation
    uint32_t files = 0;
    bool ready = false;
};

dir_image &shared_image() {
    static dir_image image;
    return image;
}

// the image opened as the server opens it, its syncs doing nothing as in
// the server's --sync off: a sync costs a hundred times a creation, and
// would hide what grows with the directory
using volume = mounted_image;

// A fresh image with /big empty and /small full: 0 or a result code.
int start_image(dir_image *image, volume *v, uint32_t files) {
    image->ready = false;
    image->files = files;
    image->path = scratch_dir() + "/dir.img";
    if (scratch_dir().empty() || !make_image(image->path, BLOCK_SIZE, num_block(files)))
        return EWFCD;
    image->made = file_state(image->path);
    if (!mount_image(v, image->path, barriers::none)) return ERFCD;
    int r = fat_mkdir(&v->dev, &v->ctrl, "/big");
    if (r == 0) r = fat_mkdir(&v->dev, &v->ctrl, "/small");
    for (uint32_t i = 0; r == 0 && i < SMALL_FILES; i++)
        r = fat_open(&v->dev, &v->ctrl, file_name("small", i).c_str());
    return r;
}

// The bytes of the two files read, written into the last entry of each.
int finish_image(dir_image *image, volume *v) {
    const char *data = piece(0);
    int r = fat_write(&v->dev, &v->ctrl, file_name("small", SMALL_FILES - 1).c_str(), data,
                      int(READ_BYTES));
    if (r == 0)
        r = fat_write(&v->dev, &v->ctrl, file_name("big", image->files - 1).c_str(), data,
                      int(READ_BYTES));
    image->ready = r == 0;
    return r;
}

// Creates the file path: the time it took, the result in *r.
double create_seconds(volume *v, int *r, const std::string &path) {
    const auto start = clock_type::now();
    *r = fat_open(&v->dev, &v->ctrl, path.c_str());
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

void bench_create(benchmark::State &state) {
    dir_image &image = shared_image();
    const uint32_t files = big_files(), w = window(files);
    volume v;
    int r = start_image(&image, &v, files);
    if (r != 0) {
        state.SkipWithError(("cannot make the image: " + std::to_string(r)).c_str());
        unmount_image(&v);
        return;
    }
    double first = 0, last = 0;
    uint32_t i = 0;
    for (auto _ : state) {
        const double s = create_seconds(&v, &r, file_name("big", i));
        if (r != 0) {
            state.SkipWithError(("creation " + std::to_string(i) + " failed: " +
                                 std::to_string(r)).c_str());
            break;
        }
        if (i < w) first += s;
        if (i >= files - w) last += s;
        i++;
    }
    if (i == files && finish_image(&image, &v) != 0)
        state.SkipWithError("cannot write the files that dir/read reads");
    unmount_image(&v);
    if (i != files) return;
    state.counters["first"] = first / double(w);
    state.counters["last"] = last / double(w);
    state.SetLabel("fat_open of " + std::to_string(files) + " empty files in /big (a "
                   "directory, not the root), the image opened and mounted as the server holds it "
                   "(sole), its syncs doing nothing as in --sync off; mean of the "
                   "last " + std::to_string(w) + " vs the first " + std::to_string(w) +
                   "; image of " + std::to_string(num_block(files)) + " blocks of 1024 B fresh "
                   "by fat_format as dvol_create makes it (" + image.made + ")");
}

// Reads the 16 bytes at path and checks them: the time it took, or -1.
double read_seconds(volume *v, const std::string &path) {
    char data[READ_BYTES];
    const auto start = clock_type::now();
    const int n = fat_read(&v->dev, &v->ctrl, path.c_str(), 0, int(READ_BYTES), data);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    return n == int(READ_BYTES) && memcmp(data, piece(0), READ_BYTES) == 0 ? s : -1;
}

void bench_read(benchmark::State &state) {
    dir_image &image = shared_image();
    volume v;
    if (!image.ready || image.files != big_files()) {
        // run alone: the image is filled here, untimed
        int r = start_image(&image, &v, big_files());
        for (uint32_t i = 0; r == 0 && i < image.files; i++)
            r = fat_open(&v.dev, &v.ctrl, file_name("big", i).c_str());
        if (r == 0) r = finish_image(&image, &v);
        unmount_image(&v);
        if (r != 0) {
            state.SkipWithError(("cannot make the image: " + std::to_string(r)).c_str());
            return;
        }
    }
    if (!mount_image(&v, image.path, barriers::none)) {
        state.SkipWithError("cannot mount the image");
        unmount_image(&v);
        return;
    }
    const std::string big = file_name("big", image.files - 1);
    const std::string small = file_name("small", SMALL_FILES - 1);
    // the first read of each after the mount stands apart: it may walk the
    // whole directory once to learn it, which the server does once a mount
    const double big_first_s = read_seconds(&v, big);
    if (big_first_s < 0 || read_seconds(&v, small) < 0) {
        state.SkipWithError("a read did not return its 16 bytes");
        unmount_image(&v);
        return;
    }
    double large_s = 0, small_s = 0;
    int64_t i = 0;
    for (auto _ : state) {
        // which goes first alternates, so that neither always finds the
        // caches as the other left them
        const bool big_first = i % 2 == 0;
        const double a = read_seconds(&v, big_first ? big : small);
        const double b = read_seconds(&v, big_first ? small : big);
        if (a < 0 || b < 0) {
            state.SkipWithError("a read did not return its 16 bytes");
            break;
        }
        large_s += big_first ? a : b;
        small_s += big_first ? b : a;
        i++;
    }
    unmount_image(&v);
    if (i == 0) return;
    state.counters["large"] = large_s / double(i);
    state.counters["small"] = small_s / double(i);
    state.counters["large_first"] = big_first_s;
    char first[64];
    snprintf(first, sizeof first, "%.1f us", big_first_s * 1e6);
    state.SetLabel("fat_read of 16 bytes at 0 through the path " + big + " (the last of " +
                   std::to_string(image.files) + " files in /big) vs " + small + " (the last "
                   "entry of /small, 100 entries with . and ..), in turn; the image of dir/create "
                   "(" + std::to_string(num_block(image.files)) + " blocks of 1024 B) mounted "
                   "afresh, the first read of each then untimed (that of " + big + ": " + first +
                   ")");
}

}  // namespace

void register_dir_benches() {
    benchmark::RegisterBenchmark("dir/create", bench_create)
        ->Iterations(big_files())
        ->Repetitions(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("dir/read", bench_read)
        ->Iterations(READ_OPS)
        ->Repetitions(READ_REPETITIONS)
        ->Unit(benchmark::kMicrosecond);
}
