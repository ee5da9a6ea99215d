// Where things lie in an image, the one place for its numbers: a 12-byte
// header, a FAT of num_block 4-byte links, then num_block data blocks of
// block_size bytes each. The volume library, the formatter and the checker
// all lay out and measure images by these rules alone.
#pragma once

#include <cstdint>

// Offset of the FAT: right after the header.
constexpr uint32_t HEADER_SIZE = 12;

// Offset of block b's link in the FAT: 12 + 4 * b.
constexpr uint64_t fat_link_offset(uint32_t b) { return HEADER_SIZE + uint64_t{b} * 4; }

// Offset of block 0, right after the FAT: 12 + 4 * num_block, exact for any
// count (the library keeps it in 32 bits, which every image it mounts fits).
constexpr uint64_t blk_base_for(uint32_t num_block) { return fat_link_offset(num_block); }

// Offset of block index: blk_base + index * block_size, exact in 64 bits.
// The library's offsets are this value in 32 bits; for a block of an image
// that image_fits the two are the same number.
constexpr uint64_t block_offset(uint64_t blk_base, uint32_t block_size, uint32_t index) {
    return blk_base + uint64_t{index} * block_size;
}

// Bytes of an image with these dimensions, in 64 bits: 12 + n * (size + 4).
constexpr uint64_t image_size(int block_size, uint32_t num_block) {
    return blk_base_for(num_block) + uint64_t{num_block} * uint64_t(block_size);
}

// Whether the formatter writes (and the mount accepts) this block size:
// 128, 1024, 2048 or 4096.
constexpr bool block_size_allowed(int block_size) {
    return block_size == 128 || block_size == 1024 || block_size == 2048 ||
           block_size == 4096;
}

// Whether such an image stays within the reach of 32-bit offsets: at most
// 2^32 bytes, and no negative block size.
constexpr bool image_fits(int block_size, uint32_t num_block) {
    return block_size >= 0 && image_size(block_size, num_block) <= (uint64_t{1} << 32);
}
