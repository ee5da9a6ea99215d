// Large appends and reads through the library: 64 MiB in 4 KiB pieces to
// and from one file of an image opened as the server opens it, its syncs
// doing nothing as in the server's --sync off (fwrite syncs nothing
// either: the figure is the library's own work), against fwrite and fread
// of the same pieces on a plain host file. The two take
// turns, piece by piece, so that the machine's load at any moment weighs on
// both alike; each host piece is flushed, as each of the library's reaches
// the kernel in its own calls. The library's time of each 8 MiB is kept, so
// that the last can be held against the first.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"
#include "fat.h"
#include "scratch.h"

namespace {

constexpr uint64_t TOTAL = uint64_t{64} << 20;
constexpr uint64_t SEGMENT = uint64_t{8} << 20;
constexpr int64_t PIECES = int64_t(TOTAL / PIECE);
constexpr int64_t PIECES_PER_SEGMENT = int64_t(SEGMENT / PIECE);
constexpr size_t SEGMENTS = TOTAL / SEGMENT;
constexpr uint32_t SETUP_CHUNK = 1u << 20;  // pieces of the writes before a read
constexpr const char *FILE_PATH = "/big";

using clock_type = std::chrono::steady_clock;

// The time of each side of a loop, and of each 8 MiB of the library's.
struct timings {
    double dvol = 0;
    double host = 0;
    std::array<double, SEGMENTS> segments{};
};

double since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Counters in seconds, each with the bytes it moved.
void report(benchmark::State &state, const timings &t, int64_t pieces) {
    if (pieces != PIECES) return;
    state.counters["dvol"] = t.dvol;
    state.counters["dvol.bytes"] = double(TOTAL);
    state.counters["host"] = t.host;
    state.counters["host.bytes"] = double(TOTAL);
    state.counters["first8"] = t.segments.front();
    state.counters["first8.bytes"] = double(SEGMENT);
    state.counters["last8"] = t.segments.back();
    state.counters["last8.bytes"] = double(SEGMENT);
}

// Blocks for the file and its root, with room to spare.
uint32_t blocks_for(int block_size) {
    return uint32_t(TOTAL / uint32_t(block_size)) + 1024;
}

// A mounted fresh image with the empty file in it, and the host file.
struct files {
    std::string image;
    mounted_image m;
    std::string plain;
    FILE *host = nullptr;
};

void drop(files *f) {
    unmount_image(&f->m);
    if (f->host != nullptr) fclose(f->host);
    f->host = nullptr;
    scratch_drop(f->image);
    scratch_drop(f->plain);
}

// Writes the image's blocks anew, zero, in one write from their first byte
// to the end. Header, FAT and root are untouched: the root's block is
// written back as it was.
bool rewrite_blocks(const std::string &image, int block_size) {
    const uint64_t base = blk_base_for(blocks_for(block_size));
    const size_t n = size_t(uint64_t(blocks_for(block_size)) * uint32_t(block_size));
    std::vector<char> blocks(n, 0);
    FILE *f = fopen(image.c_str(), "r+");
    if (f == nullptr) return false;
    const bool done = fseek(f, long(base), SEEK_SET) == 0 &&
                      fread(blocks.data(), 1, size_t(block_size), f) == size_t(block_size) &&
                      fseek(f, long(base), SEEK_SET) == 0 &&
                      fwrite(blocks.data(), 1, n, f) == n;
    return fclose(f) == 0 && done;
}

// How the image of an append is made: as dvol_create makes it, or with
// every block then written once more, in one large write, so that its pages
// stand written in the page cache before the first append.
enum class image_kind { formatted, prewritten };

// A fresh image holding the empty file, mounted, and a fresh empty host
// file, opened for writing.
bool fresh_files(files *f, int block_size, image_kind kind) {
    if (scratch_dir().empty()) return false;
    f->image = scratch_dir() + "/stream.img";
    f->plain = scratch_dir() + "/plain";
    if (!make_image(f->image, block_size, blocks_for(block_size)) ||
        (kind == image_kind::prewritten && !rewrite_blocks(f->image, block_size)))
        return false;
    f->host = fopen(f->plain.c_str(), "w");
    return f->host != nullptr && mount_image(&f->m, f->image, barriers::none) &&
           fat_open(&f->m.dev, &f->m.ctrl, FILE_PATH) == 0;
}

void bench_write(benchmark::State &state, int block_size, image_kind kind) {
    files f;
    if (!fresh_files(&f, block_size, kind)) {
        state.SkipWithError("cannot make the image and the host file");
        drop(&f);
        return;
    }
    const std::string made = file_state(f.image);
    timings t;
    int64_t i = 0;
    for (auto _ : state) {
        const char *data = piece(uint64_t(i));
        auto start = clock_type::now();
        const int r = fat_write(&f.m.dev, &f.m.ctrl, FILE_PATH, data, int(PIECE));
        if (r != 0) {
            state.SkipWithError(("fat_write failed: " + std::to_string(r)).c_str());
            break;
        }
        const double dvol = since(start);
        t.dvol += dvol;
        t.segments[size_t(i / PIECES_PER_SEGMENT)] += dvol;
        start = clock_type::now();
        if (fwrite(data, 1, PIECE, f.host) != PIECE || fflush(f.host) != 0) {
            state.SkipWithError("fwrite failed");
            break;
        }
        t.host += since(start);
        i++;
    }
    report(state, t, i);
    const std::string how = kind == image_kind::formatted
                                ? "image fresh by fat_format, as dvol_create makes it ("
                                : "image fresh by fat_format, then all its blocks written as "
                                  "zeros in one large write (";
    state.SetLabel(how + made + "); host file fresh and empty, grown by the writes; each "
                   "piece fat_write (through the image's descriptor, its syncs doing nothing as in "
                   "--sync off), fwrite then fflush, in turn, neither syncing");
    drop(&f);
}

// The file written through the library, and the host file through fwrite,
// both in 1 MiB pieces; then each opened afresh for reading, as a newly
// started server would.
bool written_files(files *f, int block_size) {
    if (!fresh_files(f, block_size, image_kind::formatted)) return false;
    bool ready = true;
    for (uint64_t at = 0; ready && at < TOTAL; at += SETUP_CHUNK) {
        const std::vector<char> chunk = pattern_bytes(at, SETUP_CHUNK);
        ready = fat_write(&f->m.dev, &f->m.ctrl, FILE_PATH, chunk.data(), int(SETUP_CHUNK)) == 0 &&
                fwrite(chunk.data(), 1, SETUP_CHUNK, f->host) == SETUP_CHUNK;
    }
    unmount_image(&f->m);
    ready = fclose(f->host) == 0 && ready;
    f->host = ready ? fopen(f->plain.c_str(), "r") : nullptr;
    return f->host != nullptr && mount_image(&f->m, f->image, barriers::none);
}

void bench_read(benchmark::State &state, int block_size) {
    files f;
    if (!written_files(&f, block_size)) {
        state.SkipWithError("cannot write the files to read");
        drop(&f);
        return;
    }
    const std::string made = file_state(f.image);
    const std::string plain = file_state(f.plain);
    std::vector<char> got(PIECE);
    timings t;
    int64_t i = 0;
    for (auto _ : state) {
        const char *want = piece(uint64_t(i));
        auto start = clock_type::now();
        const int r = fat_read(&f.m.dev, &f.m.ctrl, FILE_PATH, int(uint64_t(i) * PIECE),
                               int(PIECE), got.data());
        if (r != int(PIECE) || memcmp(got.data(), want, PIECE) != 0) {
            state.SkipWithError(("fat_read gave other bytes: " + std::to_string(r)).c_str());
            break;
        }
        const double dvol = since(start);
        t.dvol += dvol;
        t.segments[size_t(i / PIECES_PER_SEGMENT)] += dvol;
        start = clock_type::now();
        if (fread(got.data(), 1, PIECE, f.host) != PIECE || memcmp(got.data(), want, PIECE) != 0) {
            state.SkipWithError("fread gave other bytes");
            break;
        }
        t.host += since(start);
        i++;
    }
    report(state, t, i);
    state.SetLabel("image fresh by fat_format, as dvol_create makes it, the file then written "
                   "by fat_write in 1 MiB pieces (" + made + "); host file by fwrite in 1 MiB "
                   "pieces (" + plain + "); both opened afresh; each piece fat_read at its "
                   "offset, fread in turn, both checked");
    drop(&f);
}

// Small blocks make the longest chains: fewer runs keep `make bench` within
// minutes even when the library walks a chain from its start.
int repetitions(int block_size) { return block_size < 1024 ? 3 : 5; }

}  // namespace

void register_stream_benches() {
    for (const int block_size : {1024, 128}) {
        const std::string bs = std::to_string(block_size);
        benchmark::RegisterBenchmark(("stream/write/bs:" + bs).c_str(), bench_write, block_size,
                                     image_kind::formatted)
            ->Iterations(PIECES)
            ->Repetitions(repetitions(block_size))
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("stream/write/bs:1024/prewritten", bench_write, 1024,
                                 image_kind::prewritten)
        ->Iterations(PIECES)
        ->Repetitions(repetitions(1024))
        ->Unit(benchmark::kMillisecond);
    for (const int block_size : {1024, 128}) {
        const std::string bs = std::to_string(block_size);
        benchmark::RegisterBenchmark(("stream/read/bs:" + bs).c_str(), bench_read, block_size)
            ->Iterations(PIECES)
            ->Repetitions(repetitions(block_size))
            ->Unit(benchmark::kMillisecond);
    }
}
