// Formatting: a whole empty volume written into a fresh image file.
#include <cstdlib>
#include <memory>

#include "entry.h"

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

    if (fseek(fs, long(blk_base_for(num_block)), SEEK_SET) != 0) return EWFCD;
    // the root is its own parent: "." and ".." both name block 0, and the
    // root's size counts just these two entries
    const dir_entry dot = build_entry(".", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(fs, &dot)) return EWFCD;
    const dir_entry dotdot = build_entry("..", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(fs, &dotdot)) return EWFCD;
    return 0;
}
