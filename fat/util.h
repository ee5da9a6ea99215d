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

// A walk over a directory's entries by the block rule: MAX_ENTRY entries in
// its first block, one fewer in every further block of its chain.
struct dir_walk {
    uint32_t block;   // the block being walked
    uint32_t j;       // entries taken from it so far
    uint32_t blocks;  // blocks of the chain entered so far
};

// A walk that has read the "." entry at the start of block first.
dir_walk dir_walk_start(uint32_t first);

// Readies the stream for the next entry: when the current block is used up,
// seeks to the next block of the chain. ERFCD for a broken chain, or one
// that has needed more blocks than the volume has (it loops); ERBD when the
// seek fails.
int dir_walk_next(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w);

// The parent's side of creating an entry, the same for files and
// directories.
struct new_entry {
    char name[MAX_LEN_NAME + 1];  // the new entry's name, zero-padded
    long fs_radice;               // stream position of the parent's "." entry
    dir_entry cart_p;             // the parent's "." entry as read
};

// Resolves the parent of path for azione (ACT_MKDIR or ACT_MKFILE), takes
// the new name (EFDAE for "/", "." and "..") and reads the parent's "."
// entry, leaving the stream back on it, ready for find. 0 or a result code.
int creation_begin(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne);

// Counts the new entry in the parent's "." len (rewrite fails: ERBD) and
// stores the FAT copy (EWFCD).
int creation_end(FILE *fs, const fat_ctrl *f_ctrl, new_entry *ne);
