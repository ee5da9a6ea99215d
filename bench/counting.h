// A device that counts its calls: every read_at, write_at and sync passes
// on to the device beneath (the image's descriptor, as the server serves
// it) and is counted, so that a benchmark can say how many calls on the
// image an operation takes. One device call is one system call there
// unless the kernel moves fewer bytes than asked (never for a regular file
// short of its end).
#pragma once

#include <cstdint>

#include "fat.h"

// The syncs stand apart: they move no bytes, they are the barriers that
// the order of a change's writes hangs on.
struct device_calls {
    uint64_t reads = 0;
    uint64_t writes = 0;
    uint64_t syncs = 0;
    uint64_t moves() const { return reads + writes; }
};

struct counting_device {
    fat_device dev{};    // what the operations take
    fat_device inner{};  // where the calls go
    device_calls calls;
};

// Wraps inner, which stays the caller's, into *c (which must not move
// while dev is in use: dev's ctx points back at it); counts start at 0.
void counting_wrap(counting_device *c, const fat_device &inner);

// The calls made since before: after - before, kind by kind.
device_calls calls_since(const device_calls &before, const device_calls &after);
