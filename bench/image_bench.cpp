// The image layer against the host's own calls: 64 MiB appended to one file
// of an image in 4 KiB pieces by fat_append, through the image's descriptor
// as the server holds it (fat_image_open, mounted sole), against pwrite and
// against fwrite + fflush of the same pieces to host files whose space is
// reserved as fat_format reserves the image's blocks (posix_fallocate).
// Neither host call syncs, so the library's device here syncs nothing
// either, as the server's --sync off runs it: the figure is the library's
// own work. A second benchmark pays for the barriers on both sides: the
// library over the plain descriptor (two fdatasync calls an append, one
// after the new blocks and one after the links) against pwrite + fdatasync
// of each piece. Then the file read back in 4 KiB pieces by fat_read,
// against pread and fread of the host files. The sides take turns piece by
// piece, the one that goes first changing with every piece, so that the
// machine's load and the caches weigh on all alike; each repetition has its
// ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"
#include "fat.h"
#include "scratch.h"

namespace {

constexpr uint64_t TOTAL = uint64_t{64} << 20;
constexpr int64_t PIECES = int64_t(TOTAL / PIECE);
constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = uint32_t(TOTAL / BLOCK_SIZE) + 1024;
// the host files get as much space as the image's blocks
constexpr off_t RESERVED = off_t(uint64_t{NUM_BLOCK} * BLOCK_SIZE);
constexpr uint32_t SETUP_CHUNK = 1u << 20;  // pieces of the writes before a read
constexpr int REPETITIONS = 5;
// every synced piece waits for the disk, some hundred times longer
constexpr int SYNCED_REPETITIONS = 3;
constexpr const char *FILE_PATH = "/big";

// The synced benchmark takes the first two: the library and the descriptor.
enum side { DVOL, BY_FD, BY_STREAM, SIDES };
constexpr int SYNCED_SIDES = BY_STREAM;

using clock_type = std::chrono::steady_clock;

// The image with its file, and the two host files. With synced, the
// image's device and the descriptor's pieces make each change durable.
struct sides {
    bool synced = false;
    std::string image, plain_fd, plain_stream;
    mounted_image m;
    int fd = -1;             // pwrite and pread
    FILE *stream = nullptr;  // fwrite and fread
};

void drop(sides *s) {
    unmount_image(&s->m);
    if (s->fd >= 0) close(s->fd);
    if (s->stream != nullptr) fclose(s->stream);
    s->fd = -1;
    s->stream = nullptr;
    for (const std::string *p : {&s->image, &s->plain_fd, &s->plain_stream})
        if (!p->empty()) scratch_drop(*p);
}

// A new host file of RESERVED bytes, reserved without being written.
bool reserved_file(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool reserved = posix_fallocate(fd, 0, RESERVED) == 0;
    return close(fd) == 0 && reserved;
}

// Opens all afresh, as a newly started server and a new process would.
bool open_sides(sides *s) {
    s->fd = open(s->plain_fd.c_str(), O_RDWR | O_CLOEXEC);
    s->stream = fopen(s->plain_stream.c_str(), "r+");
    return s->fd >= 0 && s->stream != nullptr &&
           mount_image(&s->m, s->image, s->synced ? barriers::synced : barriers::none);
}

void close_sides(sides *s) {
    unmount_image(&s->m);
    close(s->fd);
    fclose(s->stream);
    s->fd = -1;
    s->stream = nullptr;
}

// A fresh image as dvol_create makes it, holding the empty file, and the
// host files fresh and reserved; all open.
bool fresh_sides(sides *s, bool synced) {
    if (scratch_dir().empty()) return false;
    s->synced = synced;
    s->image = scratch_dir() + "/image.img";
    s->plain_fd = scratch_dir() + "/plain-fd";
    s->plain_stream = scratch_dir() + "/plain-stream";
    return make_image(s->image, BLOCK_SIZE, NUM_BLOCK) && reserved_file(s->plain_fd) &&
           reserved_file(s->plain_stream) && open_sides(s) &&
           fat_open(&s->m.dev, &s->m.ctrl, FILE_PATH) == 0;
}

// n bytes at offset at of the file, on one side: the image's file grows at
// its end, the descriptor writes at the offset, the stream where it stands.
bool put(sides *s, side which, const char *data, uint32_t n, uint64_t at) {
    uint32_t appended = 0, end = 0;
    switch (which) {
    case DVOL:
        return fat_append(&s->m.dev, &s->m.ctrl, FILE_PATH, FAT_AT_END, data, n, &appended,
                          &end) == 0 &&
               appended == n;
    case BY_FD:
        return pwrite(s->fd, data, n, off_t(at)) == ssize_t(n) &&
               (!s->synced || fdatasync(s->fd) == 0);
    case BY_STREAM: return fwrite(data, 1, n, s->stream) == n && fflush(s->stream) == 0;
    default: return false;
    }
}

// The 4 KiB piece at offset at, into got.
bool get(sides *s, side which, char *got, uint64_t at) {
    switch (which) {
    case DVOL:
        return fat_read(&s->m.dev, &s->m.ctrl, FILE_PATH, int(at), int(PIECE), got) ==
               int(PIECE);
    case BY_FD: return pread(s->fd, got, PIECE, off_t(at)) == ssize_t(PIECE);
    case BY_STREAM: return fread(got, 1, PIECE, s->stream) == PIECE;
    default: return false;
    }
}

// The counters of each side, in seconds, each with the bytes it moved.
const char *const WRITERS[SIDES] = {"dvol", "pwrite", "fwrite"};
const char *const SYNCED_WRITERS[SYNCED_SIDES] = {"dvol", "pwrite_sync"};
const char *const READERS[SIDES] = {"dvol", "pread", "fread"};

// The benchmark's loop: piece i on each of the first n sides in turn, the
// first changing every piece, each call of one_piece (true when it did the
// piece) timed, then checked, untimed, by check; then the counters of the
// names, once every piece is done.
template <typename OnePiece, typename Check>
void take_turns(benchmark::State &state, int n, const char *const *names, OnePiece one_piece,
                Check check) {
    std::array<double, SIDES> t{};
    int64_t i = 0;
    for (auto _ : state) {
        bool done = true;
        for (int k = 0; k < n && done; k++) {
            const side which = side((i + k) % n);
            const auto start = clock_type::now();
            done = one_piece(which, i);
            t[which] += std::chrono::duration<double>(clock_type::now() - start).count();
            done = done && check(i);
            if (!done) state.SkipWithError((std::string("piece ") + std::to_string(i) +
                                            " failed: " + names[which]).c_str());
        }
        if (!done) break;
        i++;
    }
    if (i != PIECES) return;
    for (int k = 0; k < n; k++) {
        state.counters[names[k]] = t[size_t(k)];
        state.counters[std::string(names[k]) + ".bytes"] = double(TOTAL);
    }
}

std::string how_made(const sides &s) {
    return "image of " + std::to_string(NUM_BLOCK) + " blocks of " +
           std::to_string(BLOCK_SIZE) + " B by fat_format, as dvol_create makes it (" +
           file_state(s.image) + "), opened and mounted as the server holds it (sole), " +
           (s.synced ? "its device the plain descriptor's, every barrier an fdatasync"
                     : "its device the descriptor's with a sync that does nothing, as in "
                       "the server's --sync off") +
           "; host files of " + std::to_string(RESERVED) + " B reserved by posix_fallocate (" +
           file_state(s.plain_fd) + ")";
}

// The appends of one benchmark: the library without syncs against pwrite
// and fwrite, or with them against pwrite + fdatasync.
void appends(benchmark::State &state, bool synced) {
    sides s;
    if (!fresh_sides(&s, synced)) {
        state.SkipWithError("cannot make the image and the host files");
        drop(&s);
        return;
    }
    const std::string made = how_made(s);
    take_turns(
        state, synced ? SYNCED_SIDES : SIDES, synced ? SYNCED_WRITERS : WRITERS,
        [&](side which, int64_t i) {
            return put(&s, which, piece(uint64_t(i)), PIECE, uint64_t(i) * PIECE);
        },
        [](int64_t) { return true; });
    state.SetLabel(made + (synced ? "; each piece by fat_append at the end, pwrite then "
                                    "fdatasync at its offset"
                                  : "; each piece by fat_append at the end, pwrite at its "
                                    "offset, fwrite then fflush, none synced") +
                   ", in turn, the first changing every piece");
    drop(&s);
}

void bench_append(benchmark::State &state) { appends(state, false); }

void bench_append_synced(benchmark::State &state) { appends(state, true); }

// The file written on each side in 1 MiB pieces, then all opened afresh
// for reading.
bool written_sides(sides *s) {
    if (!fresh_sides(s, false)) return false;
    for (uint64_t at = 0; at < TOTAL; at += SETUP_CHUNK) {
        const std::vector<char> chunk = pattern_bytes(at, SETUP_CHUNK);
        for (int k = 0; k < SIDES; k++)
            if (!put(s, side(k), chunk.data(), SETUP_CHUNK, at)) return false;
    }
    close_sides(s);
    return open_sides(s);
}

// Every side's file made durable and its pages dropped from the page cache,
// so that reads go to the disk (whose own cache may still hold them).
bool evicted(sides *s) {
    for (const int fd : {s->m.dev.fd, s->fd, fileno(s->stream)})
        if (fdatasync(fd) != 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) return false;
    return true;
}

void reads(benchmark::State &state, bool cold) {
    sides s;
    if (!written_sides(&s) || (cold && !evicted(&s))) {
        state.SkipWithError("cannot write the files to read");
        drop(&s);
        return;
    }
    const std::string made = how_made(s);
    std::vector<char> got(PIECE);
    take_turns(
        state, SIDES, READERS,
        [&](side which, int64_t i) { return get(&s, which, got.data(), uint64_t(i) * PIECE); },
        [&](int64_t i) { return memcmp(got.data(), piece(uint64_t(i)), PIECE) == 0; });
    state.SetLabel(made + "; the file written on each side in 1 MiB pieces, all then opened "
                   "afresh; each piece by fat_read at its offset, pread at its offset, fread "
                   "where the stream stands, in turn, the first changing every piece, all "
                   "checked" +
                   (cold ? "; every file synced and dropped from the page cache first "
                           "(POSIX_FADV_DONTNEED)"
                         : ""));
    drop(&s);
}

void bench_read(benchmark::State &state) { reads(state, false); }

void bench_read_cold(benchmark::State &state) { reads(state, true); }

}  // namespace

void register_image_benches() {
    benchmark::RegisterBenchmark("image/append", bench_append)
        ->Iterations(PIECES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("image/append_sync", bench_append_synced)
        ->Iterations(PIECES)
        ->Repetitions(SYNCED_REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("image/read", bench_read)
        ->Iterations(PIECES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("image/read_cold", bench_read_cold)
        ->Iterations(PIECES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
