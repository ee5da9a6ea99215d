// Directory creation: a new, empty subdirectory of one block.
#include "creation.h"
#include "dir_index.h"
#include "entry.h"

namespace {

// The new directory's "." and ".." in its block, and its entry at the
// parent's free slot: 0 or EWFCD.
int write_new_dir(const fat_device *dev, const fat_ctrl *f_ctrl, const new_entry &ne,
                  uint32_t block) {
    const uint64_t at = fat_block_offset(f_ctrl, block);
    const dir_entry dot = build_entry(".", SUB_ENTRY, block, 2 * ENTRY_SIZE);
    if (!write_entry(dev, at, &dot)) return EWFCD;
    const dir_entry dotdot = build_entry("..", SUB_ENTRY, ne.cart_p.index, 2 * ENTRY_SIZE);
    if (!write_entry(dev, at + ENTRY_SIZE, &dotdot)) return EWFCD;

    // stays 40 for good: a directory's size lives in its own "." entry
    const dir_entry in_parent = build_entry(ne.name, SUB_ENTRY, block, 2 * ENTRY_SIZE);
    if (!write_entry(dev, ne.slot, &in_parent)) return EWFCD;
    return 0;
}

}  // namespace

int fat_mkdir(const fat_device *dev, fat_ctrl *f_ctrl, const char *path) {
    new_entry ne;
    int r = creation_begin(dev, f_ctrl, path, ACT_MKDIR, &ne);
    if (r != 0) return r;

    // make_room may have taken a block for the parent in the copy; without a
    // block for the new directory too, the copy is re-read so that it equals
    // the disk again
    r = creation_slot(dev, f_ctrl, ACT_MKDIR, &ne);
    uint32_t block = 0;
    if (r == 0) r = fat_take_block(f_ctrl, FAT_EOC, &block);
    if (r != 0) return fat_undo(dev, f_ctrl) != 0 ? EWFCD : r;

    // What nothing points at yet comes first: the new directory's block,
    // then its entry in the parent's free slot; creation_end then stores
    // the FAT and, last, counts the entry in the parent.
    r = write_new_dir(dev, f_ctrl, ne, block);
    if (r != 0) {
        creation_failed(f_ctrl, ne);
        return r;
    }
    r = creation_end(dev, f_ctrl, &ne, SUB_ENTRY, block);
    if (r != 0) return r;
    dir_index_new_dir(f_ctrl, block, ne.cart_p.index, ne.fs_radice);
    return 0;
}
