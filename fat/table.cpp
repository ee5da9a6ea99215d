// The FAT copy's rules: where a block lies, how chains link, how a block is
// taken, and how the copy is stored and re-read.
#include "fat.h"

uint32_t block_offset(const fat_ctrl *f_ctrl, uint32_t index) {
    // the low 32 bits are exactly what 32-bit arithmetic gives
    return static_cast<uint32_t>(block_offset(
        f_ctrl->blk_base, static_cast<uint32_t>(f_ctrl->b_sector.block_size), index));
}

int fat_next(const fat_ctrl *f_ctrl, uint32_t blk, uint32_t *next) {
    if (blk >= f_ctrl->b_sector.num_block) return ERFCD;
    uint32_t link = f_ctrl->fat_ptr[blk];
    // block 0 is the root's and never follows another block
    if (link == FAT_FREE || link == FAT_EOC || link >= f_ctrl->b_sector.num_block)
        return ERFCD;
    *next = link;
    return 0;
}

int fat_take_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t *taken,
                   uint32_t from) {
    const uint32_t n = f_ctrl->b_sector.num_block;
    for (uint32_t i = from; i < n; i++) {
        if (f_ctrl->fat_ptr[i] != FAT_FREE) continue;
        f_ctrl->fat_ptr[i] = FAT_EOC;
        if (after != FAT_EOC) f_ctrl->fat_ptr[after] = i;
        *taken = i;
        return 0;
    }
    return ENMSD;
}

int fat_store(FILE *fs, const fat_ctrl *f_ctrl) {
    const size_t n = f_ctrl->b_sector.num_block;
    if (fseek(fs, HEADER_SIZE, SEEK_SET) != 0) return EWFCD;
    if (fwrite(f_ctrl->fat_ptr, sizeof(uint32_t), n, fs) != n) return EWFCD;
    return 0;
}

int fat_reload(FILE *fs, fat_ctrl *f_ctrl) {
    const size_t n = f_ctrl->b_sector.num_block;
    if (fseek(fs, HEADER_SIZE, SEEK_SET) != 0) return EWFCD;
    if (fread(f_ctrl->fat_ptr, sizeof(uint32_t), n, fs) != n) return EWFCD;
    return 0;
}
