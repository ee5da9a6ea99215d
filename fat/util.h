// Path resolution: walks the tree from the root and leaves the image stream
// where the calling operation reads or writes next.
//
// After a call that returns 0 the stream stands at:
//   parsing ACT_CD                 the "." entry of the directory named
//   parsing ACT_MKDIR, ACT_MKFILE  the "." entry of the parent directory
//                                  (the last name is only length-checked)
//   parsing ACT_WRITE, ACT_READ    the file's 20-byte entry in its parent
//   find ACT_MKDIR, ACT_MKFILE     the free slot for the parent's next entry;
//                                  a block may have been taken and linked in
//                                  the FAT copy (never stored by find)
// After a failure the position is unspecified and the FAT copy unchanged.
#pragma once

#include "fat.h"

enum Action : unsigned {
    ACT_CD = 0,
    ACT_MKDIR = 1,
    ACT_MKFILE = 2,
    ACT_WRITE = 3,
    ACT_READ = 4,
};

// path: a whole absolute path. An Action outside the five gives EBADARG,
// as a null argument does.
int parsing(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione);

// path: one name; the stream must stand at the "." entry of the directory
// to search.
int find(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione);

// The name that a creating operation gives its new entry: the basename of
// path, zero-padded into name. 0; EFDAE for "/", "." and ".."; ENTL over
// MAX_LEN_NAME characters; ESYS when the path cannot be copied.
int new_entry_name(const char *path, char name[MAX_LEN_NAME + 1]);
