// The small volume that the inspection tests damage and show: 16 blocks of
// 128 bytes, built through the volume library.
//
//   /        blocks 0        ".", "..", d, g, e            ('.' len 100)
//   /d       blocks 1, 5     ".", "..", f, a1, a2, a3 | a4  ('.' len 140)
//   /d/f     blocks 2, 3     200 bytes
//   /d/a1-a4                 empty
//   /g       block 4         5 bytes
//   /e       block 6         ".", ".."
//
// Blocks 7 to 15 are free. Sound, it checks as 3 directories, 6 files,
// 205 bytes, 7 blocks used, 9 free, 0 lost.
#pragma once

#include <cstdint>
#include <string>

#include "fat.h"

constexpr uint32_t BASE_BLOCKS = 16;

// Builds the volume at path; false (with a test failure) when that fails.
bool make_base(const std::string &path);

// Image offset of the entry at position pos of block b.
uint64_t slot_at(const std::string &img, uint32_t b, uint32_t pos);
// Image offset of FAT entry b.
uint64_t fat_at(uint32_t b);

// The sound base image with four 4-byte fields, each a FAT entry or a field
// in the root's or /d's first blocks, set to values chosen by seed among
// the edges a damaged image likes (0, small counts, lengths, EOC).
std::string seeded_damage(const std::string &sound, unsigned seed);
