/*
 * Lays out an image from plain offsets and numbers, and finds the first byte where a real one
 * departs from it.
 */
#include "expect.h"

#include <algorithm>

#include "image.h"

namespace {

void put_root_entry(std::string &img, size_t at, const std::string &name) {
    img[at] = 1;                           // used
    // Replacing as many bytes as name has keeps the image's length; the padding is the zeros
    // already there.
    img.replace(at + 1, name.size(), name);  // name, zero-padded
    img[at + 10] = 3;                      // a directory
    put_u32(img, at + 12, 0);              // the root's own block
    put_u32(img, at + 16, 40);             // two entries
}

}  // namespace

std::string expected_image(int block_size, uint32_t num_block) {
    // With 4 blocks, block 0 starts at 12 + 16 = 28 and the second entry at 48.
    const size_t blk_base = 12 + 4 * size_t{num_block};
    std::string img(blk_base + size_t{num_block} * size_t(block_size), '\0');
    img[0] = 'F';
    put_u32(img, 4, uint32_t(block_size));
    put_u32(img, 8, num_block);
    put_u32(img, 12, 0xFFFFFFFF);
    put_root_entry(img, blk_base, ".");
    put_root_entry(img, blk_base + 20, "..");
    return img;
}

size_t first_difference(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return i;
    // When one string is a prefix of the other, they part at the shorter length: "ab" and "abc"
    // give 2.
    return a.size() == b.size() ? std::string::npos : n;
}
