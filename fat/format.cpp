// Formatting: a whole empty volume written into a fresh image file.
#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include "entry.h"

namespace {

// Writes zero blocks from the stream's position to the end of the image.
// Every block is attempted even after a failure: the image gets its full
// length whenever the device allows it.
bool write_zero_blocks(FILE *fs, int block_size, uint32_t num_block) {
    std::unique_ptr<char, decltype(&free)> zeros(
        static_cast<char *>(calloc(1, block_size)), &free);
    if (!zeros) return false;
    uint32_t written = 0;
    for (uint32_t i = 0; i < num_block; i++)
        written += fwrite(zeros.get(), block_size, 1, fs);
    return written == num_block;
}

// The blocks' space, zero, from the stream's position on: reserved from the
// file system without writing it where the stream's file allows it (the
// host then holds all the space the volume will ever need), else written.
bool reserve_blocks(FILE *fs, int block_size, uint32_t num_block) {
    // the header and FAT may still sit in the stream's buffer: the call
    // works on the file beside it and moves no offset, and the seek after
    // it writes them out where they belong
    const int fd = fileno(fs);
    const long at = ftell(fs);
    if (fd < 0 || at < 0) return write_zero_blocks(fs, block_size, num_block);
    const off_t length = off_t(uint64_t{num_block} * uint64_t(block_size));
    // any refusal (a file system without the call, a full device, a size
    // limit) leaves the blocks to be written, failing as writes fail
    if (posix_fallocate(fd, at, length) != 0) return write_zero_blocks(fs, block_size, num_block);
    // the stream stands past the blocks, as after writing them
    return fseek(fs, long(at + length), SEEK_SET) == 0;
}

}  // namespace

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

    if (!reserve_blocks(fs, block_size, num_block)) return EWFCD;

    if (fseek(fs, long(blk_base_for(num_block)), SEEK_SET) != 0) return EWFCD;
    // the root is its own parent: "." and ".." both name block 0, and the
    // root's size counts just these two entries
    const dir_entry dot = build_entry(".", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(fs, &dot)) return EWFCD;
    const dir_entry dotdot = build_entry("..", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(fs, &dotdot)) return EWFCD;
    return 0;
}
