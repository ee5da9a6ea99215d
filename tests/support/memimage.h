// Streams held in memory whose reads or writes fail on purpose, to reach
// the volume's I/O-error paths through the real code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fat.h"

// An image in memory: a read or write that touches a chosen range of
// bytes fails.
struct MemImage {
    std::string bytes;
    uint64_t pos = 0;
    // a read or write that touches [lo, hi) fails; empty ranges never do
    uint64_t read_lo = 0, read_hi = 0;
    uint64_t write_lo = 0, write_hi = 0;
};

// Opens mem unbuffered (every fread and fwrite reaches it at once) and
// mounts it; the stream is null when that fails. Close with close_mem.
FILE *mount_mem(MemImage *mem, fat_ctrl *ctrl);
void close_mem(FILE *fs, fat_ctrl *ctrl);

// A seekable write-only stream that keeps no data (so an image of any size
// fits): it accepts writes until `limit` bytes in all have been accepted,
// then fails them (ENOSPC).
struct Sink {
    uint64_t limit = UINT64_MAX;
    uint64_t accepted = 0;  // bytes written in all, rewrites included
    uint64_t offered = 0;   // bytes of every write attempted, failed ones too
    uint64_t pos = 0;
    uint64_t extent = 0;    // the length the file would have
};
// Unbuffered, like mount_mem's stream: every fwrite reaches it and fails at
// once. Close with fclose.
FILE *open_sink(Sink *sink);
