// The control record of a mounted volume: the working FAT copy and what the
// operations remember beside it (the changes still to store, the chain
// spots, the directory indexes). Only the operations look inside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "records.h"

// The entries of the FAT copy that differ from the FAT on disk, in the two
// kinds that a crash must see land in order: the blocks taken (free on
// disk) before the links that join them to a chain already in use, so that
// a cut store leaves at most blocks that nothing reaches. Every other entry
// of the copy equals the disk's.
struct fat_changes {
    std::vector<uint32_t> taken;   // ascending: free on disk, in use in the copy
    std::vector<uint32_t> linked;  // in use on disk, relinked in the copy
};

// A place along a file's chain: its ordinal-th block (0 for the first).
struct chain_pos {
    uint32_t ordinal;
    uint32_t block;
};

// Where this process last stood along one file's chain, so that an append
// or a read reaches its block without walking the chain from the first.
// A spot is used only while the file's entry still reads index and len,
// and only because every link it went past was checked when it went past
// it and has not changed since: a link in use changes only where a chain
// ends (an end of chain becoming a link), and any other relinking (chains
// of a damaged image that cross, a chain longer than its length needs)
// drops every spot, as re-reading the FAT does. This is the one place
// that says why a spot can be trusted; chain.h moves and keeps them.
struct chain_spot {
    uint32_t entry_at;  // image offset of the file's entry; 0: the slot is free
    uint32_t index;     // the entry's first block and length, as last seen
    uint32_t len;
    chain_pos at;       // a block of the chain reached, with its ordinal
    uint32_t last;      // the block holding byte len - 1; 0 until reached
    uint32_t used;      // clock of the last use: the oldest spot makes room
    uint32_t epoch;     // the spots' epoch the spot was found in
};

constexpr size_t CHAIN_SPOTS = 32;  // files remembered at once

struct chain_spots {
    std::array<chain_spot, CHAIN_SPOTS> spot{};
    uint32_t clock = 0;  // ticks at every use of a spot
    uint32_t epoch = 0;  // ticks whenever every spot is dropped
};

// What this process knows of one directory that it has walked in full
// without meeting damage, so that a lookup, a duplicate check, a listing
// and the free slot need no walk. It stands only for the "." len it was
// built with: a "." entry that reads another len (someone else's entry, a
// rollback) drops it. It is kept in step with every entry that this
// process adds, and a directory touched by a failed operation is dropped.
struct dir_slot {
    dir_entry e;  // as last read or written by this process, all 20 bytes
    uint32_t at;  // image offset of the entry
};

// The first entry of each kind that carries a name, as positions in slots;
// -1 when none. The first is the one a walk stops at.
struct dir_named {
    int32_t dir = -1;
    int32_t file = -1;
};

struct dir_index {
    dir_entry dot;        // the "." entry as last read or written: the index
                          // stands for its len
    uint32_t tail_block;  // where a walk over every entry ends (dir_walk)
    uint32_t tail_j;
    uint32_t tail_blocks;
    uint32_t end_at;                 // image offset just past the last entry
    std::vector<dir_slot> slots;     // the entries after ".", in order
    std::unordered_map<std::string, dir_named> names;
    std::vector<uint32_t> blocks;    // the chain as walked, each block once
    uint32_t used = 0;               // clock of the last use: the oldest goes
};

constexpr size_t DIR_INDEX_DIRS = 64;          // directories indexed at once
constexpr size_t DIR_INDEX_ENTRIES = 1 << 18;  // entries indexed in all

struct dir_indexes {
    std::unordered_map<uint32_t, dir_index> dirs;  // by first block
    // every block of an indexed directory, with the directory's first
    // block: no block belongs to two indexes, so a write that lands in one
    // drops exactly the directory it changes
    std::unordered_map<uint32_t, uint32_t> owner;
    size_t entries = 0;   // slots in all
    uint32_t clock = 0;
};

struct fat_ctrl {
    boot_sector b_sector;  // the header as read at mount
    uint32_t *fat_ptr;     // the working copy of the FAT, owned by the record
                           // from mount_fat to fat_unmount
    uint32_t blk_base;     // offset of block 0: blk_base_for(num_block)
    fat_changes pending{}; // what fat_store still has to write
    // every block from 1 up to (not including) free_from is in use in the
    // copy, so allocation starts there: 0 and 1 both mean "from block 1"
    uint32_t free_from = 0;
    chain_spots chains{};  // where files' chains were last walked
    dir_indexes dirs{};    // directories walked in full (dir_index.h)
    // this process holds the image alone (the server's lock): nothing but
    // these operations changes it, so the indexes and the entries they
    // keep answer without reading again what they remember; set by the
    // caller after mounting
    bool sole = false;
    // only calls that look run now, perhaps side by side: nothing the
    // record remembers may change (no clock ticks, no index is built or
    // dropped); set and cleared by the caller, around the calls that
    // change, so that those see it false
    bool looking_only = false;
};
