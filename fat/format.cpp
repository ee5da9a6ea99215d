// Formatting: a whole empty volume written onto a fresh image.
#include <fcntl.h>

#include <cstdlib>
#include <memory>

#include "entry.h"

namespace {

// Writes zero blocks from offset at to the end of the image. Every block is
// attempted even after a failure: the image gets its full length whenever
// the device allows it.
bool write_zero_blocks(const fat_device *dev, uint64_t at, int block_size, uint32_t num_block) {
    std::unique_ptr<char, decltype(&free)> zeros(
        static_cast<char *>(calloc(1, block_size)), &free);
    if (!zeros) return false;
    uint32_t written = 0;
    for (uint32_t i = 0; i < num_block; i++)
        written += device_write(dev, zeros.get(), size_t(block_size),
                                at + uint64_t{i} * uint64_t(block_size));
    return written == num_block;
}

// The blocks' space, zero, from offset at on: reserved from the file system
// without writing it where the device's descriptor allows it (the host then
// holds all the space the volume will ever need), else written.
bool reserve_blocks(const fat_device *dev, uint64_t at, int block_size, uint32_t num_block) {
    const off_t length = off_t(uint64_t{num_block} * uint64_t(block_size));
    // any refusal (no descriptor, a file system without the call, a full
    // device, a size limit) leaves the blocks to be written, failing as
    // writes fail
    if (dev->fd >= 0 && posix_fallocate(dev->fd, off_t(at), length) == 0) return true;
    return write_zero_blocks(dev, at, block_size, num_block);
}

}  // namespace

int fat_format(const fat_device *dev, int block_size, uint32_t num_block) {
    if (dev == nullptr || block_size == 0 || num_block == 0) return EBADARG;
    if (!block_size_allowed(block_size)) return EWFCD;
    // a larger image would have its last blocks wrap onto its own FAT
    if (!image_fits(block_size, num_block)) return EWFCD;

    boot_sector header{};
    header.fs_type = 'F';
    header.block_size = block_size;
    header.num_block = num_block;
    if (!device_write(dev, &header, sizeof header, 0)) return EWFCD;

    std::unique_ptr<uint32_t, decltype(&free)> table(
        static_cast<uint32_t *>(calloc(num_block, sizeof(uint32_t))), &free);
    if (!table) return EWFCD;
    table.get()[0] = FAT_EOC;  // block 0 is the root's, from the start
    if (!device_write(dev, table.get(), size_t{num_block} * sizeof(uint32_t), HEADER_SIZE))
        return EWFCD;
    table.reset();

    const uint64_t blk_base = blk_base_for(num_block);
    if (!reserve_blocks(dev, blk_base, block_size, num_block)) return EWFCD;

    // the root is its own parent: "." and ".." both name block 0, and the
    // root's size counts just these two entries
    const dir_entry dot = build_entry(".", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(dev, blk_base, &dot)) return EWFCD;
    const dir_entry dotdot = build_entry("..", SUB_ENTRY, 0, 2 * ENTRY_SIZE);
    if (!write_entry(dev, blk_base + ENTRY_SIZE, &dotdot)) return EWFCD;
    // a volume is made once: what its formatter reported is on the disk
    return device_sync(dev) ? 0 : EWFCD;
}
