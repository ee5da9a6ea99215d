// Formatting: a whole empty volume written into a fresh image file.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fat.h"

namespace {

// The root is its own parent: "." and ".." both name block 0, and the
// root's size counts just these two entries.
dir_entry root_entry(const char *name) {
    dir_entry e{};
    e.used = DIR_ENTRY_BUSY;
    strncpy(e.name, name, MAX_LEN_NAME);
    e.attr = SUB_ENTRY;
    e.index = 0;
    e.len = 2 * ENTRY_SIZE;
    return e;
}

}  // namespace

uint64_t image_size(int block_size, uint32_t num_block) {
    return HEADER_SIZE + uint64_t{num_block} * (uint64_t(block_size) + 4);
}

bool block_size_allowed(int block_size) {
    return block_size == 128 || block_size == 1024 || block_size == 2048 ||
           block_size == 4096;
}

bool image_fits(int block_size, uint32_t num_block) {
    if (block_size < 0) return false;
    return image_size(block_size, num_block) <= (uint64_t{1} << 32);
}

int fat_format(FILE *fs, int block_size, uint32_t num_block) {
    if (fs == nullptr || block_size == 0 || num_block == 0) return EBADARG;
    if (!block_size_allowed(block_size)) return EWFCD;
    // a larger image would have its last blocks wrap onto its own FAT
    if (!image_fits(block_size, num_block)) return EWFCD;

    boot_sector header{};
    header.fs_type = 'F';
    header.block_size = block_size;
    header.num_block = num_block;
    if (fwrite(&header, sizeof header, 1, fs) != 1) return EWFCD;

    std::unique_ptr<uint32_t, decltype(&free)> table(
        static_cast<uint32_t *>(calloc(num_block, sizeof(uint32_t))), &free);
    if (!table) return EWFCD;
    table.get()[0] = FAT_EOC;  // block 0 is the root's, from the start
    if (fwrite(table.get(), sizeof(uint32_t), num_block, fs) != num_block)
        return EWFCD;
    table.reset();

    std::unique_ptr<char, decltype(&free)> zeros(
        static_cast<char *>(calloc(1, block_size)), &free);
    if (!zeros) return EWFCD;
    // every block is attempted even after a failure: the image gets its
    // full length whenever the device allows it
    uint32_t written = 0;
    for (uint32_t i = 0; i < num_block; i++)
        written += fwrite(zeros.get(), block_size, 1, fs);
    if (written != num_block) return EWFCD;
    zeros.reset();

    if (fseek(fs, long{HEADER_SIZE} + 4 * long{num_block}, SEEK_SET) != 0)
        return EWFCD;
    const dir_entry dot = root_entry(".");
    if (!write_entry(fs, &dot)) return EWFCD;
    const dir_entry dotdot = root_entry("..");
    if (!write_entry(fs, &dotdot)) return EWFCD;
    return 0;
}
