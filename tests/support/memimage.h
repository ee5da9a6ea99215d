// Images held in memory whose reads or writes fail on purpose, to reach
// the volume's I/O-error paths through the real code, and whose power can
// be cut at a chosen write, to see what a crash leaves on the disk.
//
// The unit of both kinds of fault is one write of the device (one
// write_at call). A torn write models a device that writes at least an
// aligned 4-byte word whole and in order from the start: it lands only its
// first half, cut down to a 4-byte boundary of the image offset (every
// integer of the image is 4-byte aligned there, so no integer is ever half
// old, half new).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "fat.h"

constexpr uint64_t NO_FAULT = UINT64_MAX;

// An image in memory. Faults, each off until set:
// - a read or write that touches a chosen range of bytes fails;
// - power cut: writes 1..cut_after land (write cut_after only its first
//   half when torn), every later one is reported done and dropped, as by
//   a cache that never reaches the disk; reads see the disk;
// - failing disk: write fail_from and every later one fails, landing
//   nothing.
struct MemImage {
    std::string bytes;  // the disk
    uint64_t pos = 0;   // where the stream over it stands (open_mem_stream)
    // a read or write that touches [lo, hi) fails; empty ranges never do
    uint64_t read_lo = 0, read_hi = 0;
    uint64_t write_lo = 0, write_hi = 0;
    uint64_t writes = 0;  // writes that have reached the image, faulted ones too
    uint64_t reads = 0;   // reads likewise
    uint64_t syncs = 0;   // syncs asked for
    uint64_t cut_after = NO_FAULT;
    bool torn = false;
    uint64_t fail_from = NO_FAULT;
};

// Bytes of a write of size bytes at offset pos that land when it is torn:
// its first half, ending on a 4-byte boundary of the image (0 when that
// boundary lies before pos).
uint64_t torn_length(uint64_t pos, uint64_t size);

// The device over mem.
fat_device mem_device(MemImage *mem);

// A new device over mem, mounted into ctrl; null when the mount fails.
// Close with close_mem.
fat_device *mount_mem(MemImage *mem, fat_ctrl *ctrl);
void close_mem(fat_device *dev, fat_ctrl *ctrl);

// An unbuffered stream over mem with the same faults (every fread and
// fwrite reaches it at once), for code that works on a FILE *. Close with
// fclose.
FILE *open_mem_stream(MemImage *mem);

// A device that keeps no data (so an image of any size fits): it accepts
// writes until `limit` bytes in all have been accepted, then fails them
// (ENOSPC).
struct Sink {
    uint64_t limit = UINT64_MAX;
    uint64_t accepted = 0;  // bytes written in all, rewrites included
    uint64_t offered = 0;   // bytes of every write attempted, failed ones too
    uint64_t extent = 0;    // the length the file would have
};
fat_device sink_device(Sink *sink);
