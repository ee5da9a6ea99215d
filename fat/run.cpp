// Runs of blocks through the device.
#include "run.h"

#include <algorithm>

namespace {

// The run moved block by block, as far as the blocks go: true when all of
// it moved.
template <typename Move>
bool block_by_block(const fat_ctrl *f_ctrl, uint32_t block, uint32_t offset, uint32_t n,
                    Move move) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    // Only the first piece can start inside a block. With 512-byte blocks, offset 500 and n 600,
    // the pieces are 12, 512 and 76 bytes, at 0, 12 and 524 in the caller's buffer.
    for (uint32_t done = 0; done < n; block++, offset = 0) {
        const uint32_t piece = std::min(block_size - offset, n - done);
        // Widened before offset is added, so that the sum cannot wrap at 32 bits.
        if (!move(done, piece, uint64_t{fat_block_offset(f_ctrl, block)} + offset)) return false;
        done += piece;
    }
    return true;
}

// offset must not exceed the block size: the unsigned subtraction would wrap and any n would seem
// to fit.
bool within_one_block(const fat_ctrl *f_ctrl, uint32_t offset, uint32_t n) {
    return n <= static_cast<uint32_t>(f_ctrl->b_sector.block_size) - offset;
}

}  // namespace

bool write_run(const fat_device *dev, const fat_ctrl *f_ctrl, uint32_t first,
               uint32_t offset, const char *data, uint32_t n) {
    if (device_write(dev, data, n, uint64_t{fat_block_offset(f_ctrl, first)} + offset)) return true;
    // Block by block, this would be the same single call again, so the failure stands.
    if (within_one_block(f_ctrl, offset, n)) return false;
    return block_by_block(f_ctrl, first, offset, n, [&](uint32_t at, uint32_t piece, uint64_t to) {
        return device_write(dev, data + at, piece, to);
    });
}

bool read_run(const fat_device *dev, const fat_ctrl *f_ctrl, uint32_t first,
              uint32_t offset, char *data, uint32_t n) {
    if (device_read(dev, data, n, uint64_t{fat_block_offset(f_ctrl, first)} + offset)) return true;
    if (within_one_block(f_ctrl, offset, n)) return false;
    // Starts over from the first byte, whatever the failed call already put into data.
    return block_by_block(f_ctrl, first, offset, n, [&](uint32_t at, uint32_t piece, uint64_t from) {
        return device_read(dev, data + at, piece, from);
    });
}
