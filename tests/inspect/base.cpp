/*
 * Builds a small volume through the library's own calls and gives offsets into its raw bytes, so
 * that a saved image can be damaged field by field. The build stops at its first refusal and
 * reports that code. Its order settles which block each path gets, and callers use those block
 * numbers as constants. The damaging step changes a copy and leaves the sound image as it was.
 */
#include "base.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#include "image.h"

bool make_base(const std::string &path) {
    if (!make_image(path, 128, BASE_BLOCKS)) return false;
    Mounted m(path);
    if (!m.ok()) {
        ADD_FAILURE() << "mount gave " << m.result;
        return false;
    }
    const std::string f_data(200, 'f');
    int r = fat_mkdir(&m.dev, &m.ctrl, "/d");
    if (r == 0) r = fat_open(&m.dev, &m.ctrl, "/d/f");
    if (r == 0) r = fat_write(&m.dev, &m.ctrl, "/d/f", f_data.data(), int(f_data.size()));
    if (r == 0) r = fat_open(&m.dev, &m.ctrl, "/g");
    if (r == 0) r = fat_write(&m.dev, &m.ctrl, "/g", "hello", 5);
    // Six 20-byte entries take 120 of a block's 128 bytes, so a4, the seventh in /d, spills into
    // block 5. /e comes after this loop and so gets block 6.
    for (const char *name : {"/d/a1", "/d/a2", "/d/a3", "/d/a4"})
        if (r == 0) r = fat_open(&m.dev, &m.ctrl, name);
    if (r == 0) r = fat_mkdir(&m.dev, &m.ctrl, "/e");
    if (r != 0) ADD_FAILURE() << "building the base volume gave " << r;
    return r == 0;
}

uint64_t slot_at(const std::string &img, uint32_t b, uint32_t pos) {
    return block_at(img, b) + uint64_t{pos} * ENTRY_SIZE;
}

uint64_t fat_at(uint32_t b) { return HEADER_SIZE + uint64_t{b} * 4; }

std::string seeded_damage(const std::string &sound, unsigned seed) {
    const uint32_t values[] = {0, 1, 2, 3, 5, 6, 15, 16, 40, 60, 140, 99999, 0x7FFFFFFF,
                               FAT_EOC - 1, FAT_EOC};
    std::mt19937 gen(seed);
    std::string img = sound;
    for (int k = 0; k < 4; k++) {
        // Block 0 or 1 is hit at one of its 32 four-byte fields (32 * 4 = 128). Picks may
        // coincide, and then the later value stands.
        const uint64_t off = gen() % 2 ? fat_at(gen() % BASE_BLOCKS)
                                       : slot_at(img, gen() % 2, 0) + 4 * (gen() % 32);
        put_u32(img, off, values[gen() % std::size(values)]);
    }
    return img;
}
