// What creating a file and creating a directory share: the parent's side of
// a new entry, before (the parent and the new name) and after (the FAT and
// the parent's count).
#pragma once

#include "util.h"

struct new_entry {
    char name[MAX_LEN_NAME + 1];  // the new entry's name, zero-padded
    long fs_radice;               // stream position of the parent's "." entry
    dir_entry cart_p;             // the parent's "." entry as read
};

// Resolves the parent of path for azione (ACT_MKDIR or ACT_MKFILE), takes
// the new name (EFDAE for "/", "." and "..") and reads the parent's "."
// entry: 0 or a result code; on success the stream stands back on that
// entry, ready for find.
int creation_begin(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne);

// Stores the FAT copy (EWFCD), then counts the new entry in the parent's
// "." len (rewrite fails: ERBD), the write that makes the entry visible: 0
// or that code; on success the stream stands past the parent's "." entry,
// and the parent's index (dir_index.h) holds the new entry of kind attr
// (a directory's first block: index). A failure drops the parent's index
// as creation_failed does.
int creation_end(FILE *fs, fat_ctrl *f_ctrl, new_entry *ne, char attr, uint32_t index);

// A creation failed once it had begun to write: the parent's index goes,
// and every index when the parent had none (its entries may have landed
// anywhere). Call it before ne->cart_p changes.
void creation_failed(fat_ctrl *f_ctrl, const new_entry &ne);
