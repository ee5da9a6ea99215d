// The pieces the literal operations share, with the contracts of their
// library counterparts (entry.h, dir_walk.h, util.h, creation.h): moving a
// directory entry, the walk over a directory's entries, path resolution
// and the parent's side of a new entry.
#pragma once

#include "literal.h"

namespace literal {

// ---- entries (entry.h) ----

dir_entry build_entry(const char *name, char attr, uint32_t index, uint32_t len);
bool read_entry(FILE *fs, dir_entry *entry);
bool write_entry(FILE *fs, const dir_entry *entry);

// ---- the walk over a directory (dir_walk.h) ----

struct dir_walk {
    uint32_t block;   // the block being walked
    uint32_t j;       // entries taken from it so far
    uint32_t blocks;  // blocks of the chain entered so far
};

dir_walk dir_walk_start(uint32_t first);
int dir_walk_next(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w);

// ---- resolution (util.h) ----

enum Action : unsigned {
    ACT_CD = 0,
    ACT_MKDIR = 1,
    ACT_MKFILE = 2,
    ACT_WRITE = 3,
    ACT_READ = 4,
};

int parsing(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione);
int find(FILE *fs, const fat_ctrl *f_ctrl, const char *name, Action azione,
         dir_walk *end = nullptr);
int make_room(FILE *fs, fat_ctrl *f_ctrl, const dir_walk *end);

// ---- the parent's side of a new entry (creation.h) ----

struct new_entry {
    char name[MAX_LEN_NAME + 1];  // the new entry's name, zero-padded
    long fs_radice;               // stream position of the parent's "." entry
    dir_entry cart_p;             // the parent's "." entry as read
};

int creation_begin(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne);
int creation_end(FILE *fs, fat_ctrl *f_ctrl, new_entry *ne);

}  // namespace literal
