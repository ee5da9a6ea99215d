// The volume's operations in their literal form, kept for the differential
// test only: the sources of fat/ as they stood before the fast paths
// (commit 2861b01), each in namespace literal so that they link beside the
// library. Every allocation scans the FAT copy from its lowest index (an
// append's further blocks from just past the one it took last, below which
// nothing is free), every append and read walks the file's chain from its
// first block, data moves one write per block, and the order of the writes
// is the library's: data and slots first, then the FAT (the blocks taken
// before the links to them), last the length that makes the change visible.
//
// The image's records (boot_sector, dir_entry), constants and result codes
// are the library's own (fat.h, geometry.h); the control record is a copy
// of the one these operations were written against, so that a new field
// of the library's record never reaches them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fat.h"

namespace literal {

// The entries of the FAT copy that differ from the FAT on disk: the blocks
// taken (free on disk) and the links that join them to a chain already in
// use. Every other entry of the copy equals the disk's.
struct fat_changes {
    std::vector<uint32_t> taken;   // ascending: free on disk, in use in the copy
    std::vector<uint32_t> linked;  // in use on disk, relinked in the copy
};

struct fat_ctrl {
    boot_sector b_sector;  // the header as read at mount
    uint32_t *fat_ptr;     // the working copy of the FAT, owned by the record
    uint32_t blk_base;     // offset of block 0: blk_base_for(num_block)
    fat_changes pending{}; // what fat_store still has to write
};

// ---- The operations, with the library's contracts (fat.h) ----

// Reads header and FAT from offset 0 into f_ctrl, which then owns a newly
// allocated fat_ptr (released with free): 0, ERFCD or ESYS, each reported
// through dvolerror. On success the stream stands at blk_base.
int mount_fat(FILE *fs, fat_ctrl *f_ctrl);

int fat_open(FILE *fs, fat_ctrl *f_ctrl, const char *path);
int fat_mkdir(FILE *fs, fat_ctrl *f_ctrl, const char *path);
int fat_ls(FILE *fs, fat_ctrl *f_ctrl, const char *path, char **list);
int fat_write(FILE *fs, fat_ctrl *f_ctrl, const char *path, const char *data,
              int data_len);
int fat_read(FILE *fs, fat_ctrl *f_ctrl, const char *path, int start,
             int data_len, char *data);

// ---- The FAT copy ----

// Image offset of a block, in 32 bits as the format defines. Moves nothing.
uint32_t block_offset(const fat_ctrl *f_ctrl, uint32_t index);

// The block after blk in its chain, when a further block is needed: 0, or
// ERFCD when the link is free, end of chain or not below num_block.
int fat_next(const fat_ctrl *f_ctrl, uint32_t blk, uint32_t *next);

// Takes the lowest free block of the copy at or above from (never block 0),
// marks it end of chain and, unless after is FAT_EOC, links it behind block
// after; both changes are pending for fat_store. 0, or ENMSD with the copy
// unchanged.
int fat_take_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t *taken,
                   uint32_t from = 0);

// Gives back the block that the last fat_take_block took behind after,
// whose link was old_link: the copy is as it was before that call.
void fat_untake_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t old_link,
                      uint32_t taken);

// Writes the pending changes to the FAT on disk: the blocks taken, then the
// links to them, each run of neighbouring entries in one write. 0, or EWFCD
// with every change still pending.
int fat_store(FILE *fs, fat_ctrl *f_ctrl);

// Reads the whole FAT into the copy, dropping every change not yet stored
// (the rollback): 0, or EWFCD when the read fails.
int fat_reload(FILE *fs, fat_ctrl *f_ctrl);

}  // namespace literal
