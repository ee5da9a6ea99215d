// A walk over a directory's entries by the block rule: MAX_ENTRY entries in
// its first block, one fewer in every further block of its chain.
#pragma once

#include "fat.h"

struct dir_walk {
    uint32_t block;   // the block being walked
    uint32_t j;       // entries taken from it so far
    uint32_t blocks;  // blocks of the chain entered so far
};

// A walk that has read the "." entry at the start of block first. Moves
// nothing.
dir_walk dir_walk_start(uint32_t first);

// Readies the stream for the next entry: 0 with the stream where that entry
// lies (when the current block is used up, at the start of the next block
// of the chain; otherwise untouched). ERFCD for a broken chain, or one that
// has needed more blocks than the volume has (it loops); ERBD when the seek
// fails.
int dir_walk_next(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w);
