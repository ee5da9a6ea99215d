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
// of the image rather than one per entry, without a buffer in the stream.
constexpr uint32_t DIR_AHEAD = 4096;
constexpr uint32_t DIR_FIRST = 512;  // read ahead with a directory's "." entry
struct dir_ahead {
    long pos;                  // image offset of the walk's next entry
    long at = 0;               // image offset of bytes[0]
    uint32_t have = 0;         // bytes read ahead
    bool one_by_one = false;   // after a short read: each entry alone
    char bytes[DIR_AHEAD];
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

// Reading ahead for a walk over the directory whose "." entry the stream
// stands at. Moves nothing; -1 in pos when ftell fails: the walk then reads
// each entry where dir_walk_next leaves the stream, and pos stays -1.
dir_ahead dir_ahead_start(FILE *fs);

// Reads the "." entry at a->pos (the stream's position) into *dot, with
// the rest of that block's entries read ahead, up to DIR_FIRST bytes: 0,
// or ERBD when reading the entry alone would fail. A walk from it then
// starts with dir_walk_start(dot->index).
int dir_ahead_dot(FILE *fs, const fat_ctrl *f_ctrl, dir_ahead *a, dir_entry *dot);

// As dir_walk_next followed by reading the entry into *e, but from what is
// read ahead: the same codes, and ERBD when reading that entry alone would
// fail. left counts the entries the directory still has, this one
// included; nothing beyond them is read ahead, and a read ahead that comes
// up short (a fault or the end of the image further on) gives way to
// reading each entry alone. The stream is left past what was read;
// a->pos is where the next entry would lie, just past *e.
int dir_walk_read(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w, dir_ahead *a,
                  uint32_t left, dir_entry *e);

// The entry at image offset at, when the bytes read ahead hold it whole
// (read in this walk, so as fresh as reading it again): true with *e.
// Moves nothing.
bool read_ahead_entry(const dir_ahead &a, long at, dir_entry *e);

// The image offset just past the last entry read: a->pos, or where the
// stream stands when that is -1 (-1 again when ftell fails). Moves nothing.
long dir_ahead_end(FILE *fs, const dir_ahead *a);

// Puts the stream at a->pos, just past the last entry read (already there
// when pos is -1): false when the seek fails.
bool dir_ahead_settle(FILE *fs, const dir_ahead *a);
