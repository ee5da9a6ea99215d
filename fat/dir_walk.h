// A walk over a directory's entries by the block rule: MAX_ENTRY entries in
// its first block, one fewer in every further block of its chain.
#pragma once

#include "fat.h"

struct dir_walk {
    uint32_t block;   // the block being walked
    uint32_t j;       // entries taken from it so far
    uint32_t blocks;  // blocks of the chain entered so far
};

// The bytes of the image that a walk has read ahead: the entries that the
// directory still counts, from the one wanted on, through its current
// block and the further blocks of its chain that lie later in the image
// within DIR_AHEAD bytes, in one read. A walk then costs a read per stretch
// of the image rather than one per entry.
constexpr uint32_t DIR_AHEAD = 4096;
constexpr uint32_t DIR_FIRST = 512;  // read ahead with a directory's "." entry
struct dir_ahead {
    uint64_t pos;              // image offset of the walk's next entry
    uint64_t at = 0;           // image offset of bytes[0]
    uint32_t have = 0;         // bytes read ahead
    bool one_by_one = false;   // after a short read: each entry alone
    char bytes[DIR_AHEAD];
};

// A walk that has read the "." entry at the start of block first.
dir_walk dir_walk_start(uint32_t first);

// Takes the walk's next entry by the block rule: 0 with *pos at its image
// offset, when the current block is used up the start of the next block of
// the chain (otherwise *pos is left as it is: the entry follows the last).
// ERFCD for a broken chain, or one that has needed more blocks than the
// volume has (it loops).
int dir_walk_step(const fat_ctrl *f_ctrl, dir_walk *w, uint64_t *pos);

// Reading ahead for a walk over the directory whose "." entry lies at
// dot_at.
dir_ahead dir_ahead_start(uint64_t dot_at);

// Reads the "." entry at a->pos into *dot, with the rest of that block's
// entries read ahead, up to DIR_FIRST bytes: 0, or ERBD when reading the
// entry alone fails. A walk from it then starts with
// dir_walk_start(dot->index).
int dir_ahead_dot(const fat_device *dev, const fat_ctrl *f_ctrl, dir_ahead *a, dir_entry *dot);

// As dir_walk_step followed by reading the entry into *e, but from what is
// read ahead: the same codes, and ERBD when reading that entry alone
// fails. left counts the entries the directory still has, this one
// included; nothing beyond them is read ahead, and a read ahead that comes
// up short (a fault or the end of the image further on) gives way to
// reading each entry alone. a->pos is then where the next entry would lie,
// just past *e.
int dir_walk_read(const fat_device *dev, const fat_ctrl *f_ctrl, dir_walk *w, dir_ahead *a,
                  uint32_t left, dir_entry *e);

// The entry at image offset at, when the bytes read ahead hold it whole
// (read in this walk, so as fresh as reading it again): true with *e.
bool read_ahead_entry(const dir_ahead &a, uint64_t at, dir_entry *e);
