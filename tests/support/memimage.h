// An image held in memory behind a stream whose reads or writes fail when
// they touch a chosen range of bytes, to reach the volume's I/O-error paths
// through the real code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fat.h"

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
