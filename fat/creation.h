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
// or that code; on success the stream stands past the parent's "." entry.
int creation_end(FILE *fs, fat_ctrl *f_ctrl, new_entry *ne);
