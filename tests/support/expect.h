// What a freshly formatted image holds, built byte by byte without the
// library's records, and where two images part.
#pragma once

#include <cstdint>
#include <string>

// The whole image that formatting writes: header, FAT with entry 0 at end
// of chain, the root's "." and ".." at the start of block 0, zeros elsewhere.
std::string expected_image(int block_size, uint32_t num_block);

// Offset of the first byte where a and b differ (their lengths included),
// or std::string::npos when they are equal.
size_t first_difference(const std::string &a, const std::string &b);
