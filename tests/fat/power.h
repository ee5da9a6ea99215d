// A disk that loses power: every write since the last sync is pending, as
// in a write-back cache, and a cut lays any subset of the pending writes on
// the disk. Each write is split at 4 KiB pages, and within a page each
// 512-byte sector it covers is written whole or not at all; the pieces of
// a cut are those sectors, so a subset may keep any of them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fat.h"

struct PowerDisk {
    std::string durable;  // what a cut can never lose
    std::string cached;   // what reads see: durable with every write applied
    struct Write {
        uint64_t at;
        std::string bytes;
    };
    std::vector<Write> pending;  // since the last sync, in order
    uint64_t syncs = 0;
};

// The device over disk (reads see the cache; a sync makes everything
// pending durable).
fat_device power_device(PowerDisk *disk);

// A piece of a pending write that lands whole or not at all: the bytes of
// one write within one 512-byte sector (and so within one 4 KiB page).
struct PowerPiece {
    uint64_t at;
    std::string bytes;
};
std::vector<PowerPiece> pending_pieces(const PowerDisk &disk);

// The disk after a cut that lands exactly the pieces whose bit is set in
// chosen (pieces in order; a later piece over the same bytes wins).
std::string after_cut(const PowerDisk &disk, const std::vector<PowerPiece> &pieces,
                      const std::vector<bool> &chosen);

// The subsets to try for n pieces: every one up to 12 pieces, a seeded
// sample of `sample` beyond (the empty and the whole set always among them).
std::vector<std::vector<bool>> cut_subsets(size_t n, uint32_t seed, size_t sample = 512);
