// The directories this process has walked in full (fat.h, dir_index): what
// a lookup, a duplicate check, a listing and the free slot read from memory
// instead of from every entry, and how the indexes keep in step with the
// entries and blocks that this process adds.
#pragma once

#include <vector>

#include "dir_walk.h"
#include "fat.h"

// The index of the directory whose "." entry lies at dot_at and reads dot,
// when one is kept for exactly dot's len (one kept for another len is
// dropped); null otherwise. A "." entry elsewhere than at the start of the
// block it names never finds one: its walk is not the one indexed.
dir_index *dir_index_for(fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &dot);

// Whether a walk from the "." entry at dot_at, reading dot, may build an
// index: the entry at the start of its own first block, "." and ".." at
// least, and no more entries than the indexes may hold.
bool dir_index_may_build(const fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &dot);

// What a walk that may build an index gathers on its way.
struct dir_build {
    std::vector<dir_slot> slots;
    std::vector<uint32_t> blocks;  // the blocks entered, the first included
};

// Notes the entry e that the walk w has just read, at image offset at.
void dir_build_note(dir_build *b, const dir_walk &w, const dir_entry &e, uint64_t at);

// Keeps the index of the directory whose "." entry reads dot (its first
// block dot.index), walked in full to tail (end_at just past its last
// entry). Nothing is kept when
// the walk's blocks are not the directory's alone (a block twice, a block
// of another index, a block the FAT copy calls free) or a name is empty
// (a listing of it fails): such a directory always takes the walk.
void dir_index_keep(fat_ctrl *f_ctrl, const dir_entry &dot, dir_build *b, const dir_walk &tail,
                    uint64_t end_at);

// When this process holds the image alone (f_ctrl->sole): the index of the
// directory whose "." entry lies at dot_at, if one is kept, which then
// stands for the directory without its "." entry being read again; null
// otherwise.
dir_index *dir_index_sole(fat_ctrl *f_ctrl, uint64_t dot_at);

// A file's entry, found through the index of the directory first as its
// slot-th, has been rewritten at at as e: the slot keeps it. When the slot
// is no longer that entry's, the index that holds at is dropped instead.
void dir_index_entry_written(fat_ctrl *f_ctrl, uint32_t first, int32_t slot, uint64_t at,
                             const dir_entry &e);

// The first entry of kind attr called name, or null. Counts as a use.
const dir_slot *dir_index_lookup(fat_ctrl *f_ctrl, dir_index *ix, const char *name,
                                 char attr);

// The walk's end as a dir_walk, for make_room.
dir_walk dir_index_tail(const dir_index &ix);

// A creation has counted the new entry (name: 9 bytes, zero-padded) in the
// parent whose "." entry lies at dot_at and read old_dot before: the
// parent's index, if it stood for old_dot, takes the entry at its free
// slot (in the block that make_room linked behind the last, when that was
// full). A parent without an index may have had its entry land in any
// block: every index is dropped.
void dir_index_added(fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &old_dot,
                     const char *name, char attr, uint32_t index);

// A new directory of one block, its "." and ".." just written, and its
// parent's "." entry (at parent_dot_at) rewritten after them: a fresh index
// of the two, unless the parent's "." entry landed in the new block (a
// damaged parent whose first block the FAT called free), which then holds
// what no index can tell.
void dir_index_new_dir(fat_ctrl *f_ctrl, uint32_t block, uint32_t parent,
                       uint64_t parent_dot_at);

// Drops the index of the directory first, if one is kept.
void dir_index_forget(fat_ctrl *f_ctrl, uint32_t first);

// Drops the index that block belongs to, if any: a write lands there.
void dir_index_forget_block(fat_ctrl *f_ctrl, uint32_t block);

// Drops the index whose blocks hold the image offset at, if any.
void dir_index_forget_at(fat_ctrl *f_ctrl, uint64_t at);

// Drops every index: the FAT copy was re-read, or an entry landed where no
// index can tell.
void dir_index_forget_all(fat_ctrl *f_ctrl);
