// What creating a file and creating a directory share: the parent's side of
// a new entry, before (the parent, the new name and the free slot) and
// after (the FAT and the parent's count).
#pragma once

#include "util.h"

struct new_entry {
    char name[MAX_LEN_NAME + 1];  // the new entry's name, zero-padded
    // image offset of the parent's "." entry (the original design's name:
    // "root" of the new entry, its parent, never the volume's root)
    uint64_t fs_radice;
    dir_entry cart_p;             // the parent's ("cartella padre") "." entry as read
    uint64_t slot;                // where the new entry goes
};

// Resolves the parent of path for azione (ACT_MKDIR or ACT_MKFILE), takes
// the new name (EFDAE for "/", "." and "..", EBADARG for a name with a byte
// below 0x20 or 0x7F, ENTL over MAX_LEN_NAME) and reads the parent's "."
// entry: 0 or a result code. Changes nothing.
int creation_begin(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne);

// After creation_begin: checks that the name is free in the parent (find)
// and makes room for one more entry there (make_room): 0 or a result code.
// On 0 the FAT copy may hold a block taken and linked for the parent
// (never stored), and ne->slot is where the new entry goes; on a failure
// the copy is as it was.
int creation_slot(const fat_device *dev, fat_ctrl *f_ctrl, Action azione, new_entry *ne);

// Makes room for one more entry in the directory whose walk for a creation
// ended at end, the free slot being *slot unless that last block is full:
// 0 with *slot at the free slot (taking and linking a block in the copy
// when the last one is full), ENMSD when no block is free, ERFCD when the
// FAT calls the last block free.
int make_room(fat_ctrl *f_ctrl, const dir_walk *end, uint64_t *slot);

// Stores the FAT copy (EWFCD), then counts the new entry in the parent's
// "." len (rewrite fails: ERBD), the write that makes the entry visible: 0
// or that code; on success the parent's index (dir_index.h) holds the new
// entry of kind attr (a directory's first block: index). A failure drops
// the parent's index as creation_failed does.
int creation_end(const fat_device *dev, fat_ctrl *f_ctrl, new_entry *ne, char attr,
                 uint32_t index);

// A creation failed once it had begun to write: the parent's index goes,
// and every index when the parent had none (its entries may have landed
// anywhere). Call it before ne->cart_p changes.
void creation_failed(fat_ctrl *f_ctrl, const new_entry &ne);
