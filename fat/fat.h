// The volume: its records, result codes and operations, and the FAT copy
// that the operations share.
//
// An image is a 12-byte header, a FAT of num_block little-endian 32-bit
// entries, then num_block data blocks (geometry.h has the numbers). Block i
// lies at blk_base + i * block_size, computed in 32 bits, so an image is at
// most 2^32 bytes long.
//
// Every operation takes the image stream and the control record first,
// prints nothing (only the mount reports its own failures) and returns 0
// (reading: a byte count) or one of the negative codes below. Operations on
// one volume must never overlap: they share the stream position and the FAT
// copy. After a failure the stream's position is unspecified.
//
// While an image is mounted nothing but these operations, on this one
// record, may change it: the FAT copy is the working FAT, and the record
// also remembers where free blocks begin and where files' chains were
// last walked (fat_ctrl), on the strength of the copy alone, and the
// directories walked in full, on the strength of their "." len.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "geometry.h"

constexpr int MAX_LEN_NAME = 8;
constexpr char DIR_ENTRY_BUSY = 1;
constexpr char SUB_ENTRY = 3;
constexpr char FILE_ENTRY = 2;

constexpr uint32_t ENTRY_SIZE = 20;
constexpr uint32_t FAT_FREE = 0;
constexpr uint32_t FAT_EOC = 0xFFFFFFFF;  // in use, last block of its chain

// Entry positions of a directory's first block; every further block of the
// chain holds one entry fewer.
constexpr uint32_t MAX_ENTRY(int32_t block_size) {
    return static_cast<uint32_t>(block_size) / ENTRY_SIZE;
}

// Result codes.
constexpr int ESYS = -1;      // allocation failed, errno says why
constexpr int ENTL = -2;      // name longer than MAX_LEN_NAME
constexpr int ERFCD = -3;     // header/FAT unreadable, damaged link or index
constexpr int ERBD = -4;      // reading or rewriting an entry or data failed
constexpr int ENSFD = -5;     // no such file or directory
constexpr int EFDAE = -6;     // already exists (also "/", ".", ".." as new names)
constexpr int ENMSD = -7;     // no free block left
constexpr int EWFCD = -8;     // writing the FAT, header or a new entry failed
constexpr int EWBD = -9;      // block write failure (never returned)
constexpr int EBADARG = -10;  // missing argument or relative path

// ---- The records, as they lie in the image ----

// The header, the FAT and every entry go to the image and come back as they
// lie in memory, whole: the image's little-endian order is the host's.
static_assert(std::endian::native == std::endian::little);

struct boot_sector {
    char fs_type;       // 'F'
    char gap[3];        // carries nothing
    int32_t block_size;
    uint32_t num_block;
};
static_assert(sizeof(boot_sector) == HEADER_SIZE);
static_assert(offsetof(boot_sector, fs_type) == 0);
static_assert(offsetof(boot_sector, block_size) == 4);
static_assert(offsetof(boot_sector, num_block) == 8);

struct dir_entry {
    char used;       // DIR_ENTRY_BUSY in every entry written
    char name[9];    // NUL-terminated, zero-padded
    char attr;       // SUB_ENTRY or FILE_ENTRY
    char gap;        // carries nothing
    uint32_t index;  // first block; 0 for a file without data
    uint32_t len;    // file: bytes; ".": 20 * entries; other directory entries: 40
};
static_assert(sizeof(dir_entry) == ENTRY_SIZE);
static_assert(offsetof(dir_entry, used) == 0);
static_assert(offsetof(dir_entry, name) == 1);
static_assert(offsetof(dir_entry, attr) == 10);
static_assert(offsetof(dir_entry, index) == 12);
static_assert(offsetof(dir_entry, len) == 16);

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
// drops every spot, as re-reading the FAT does (chain.h).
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
    char name[9];    // as stored, all 9 bytes
    char attr;
    uint32_t at;     // image offset of the entry
    uint32_t index;  // a directory's first block (a file's is read afresh)
};

// The first entry of each kind that carries a name, as positions in slots;
// -1 when none. The first is the one a walk stops at.
struct dir_named {
    int32_t dir = -1;
    int32_t file = -1;
};

struct dir_index {
    uint32_t dot_len;     // the "." len the index stands for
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
    uint32_t blk_base;     // offset of block 0: blk_base_for(num_block)
    fat_changes pending{}; // what fat_store still has to write
    // every block from 1 up to (not including) free_from is in use in the
    // copy, so allocation starts there: 0 and 1 both mean "from block 1"
    uint32_t free_from = 0;
    chain_spots chains{};  // where files' chains were last walked
    dir_indexes dirs{};    // directories walked in full (dir_index.h)
};

// ---- The operations ----

// Writes the message of a result code to standard error; nothing for
// EBADARG, 0 and unknown values. Leaves errno as it found it.
void dvolerror(int err);

// Writes a whole empty volume at the stream's position (an empty file):
// 0, EBADARG or EWFCD; on success the stream stands just past the root's
// ".." entry. Neither flushes nor closes.
int fat_format(FILE *fs, int block_size, uint32_t num_block);

// Opens the image file at path for reading and writing ("r+") as the
// stream the operations are made for: unbuffered, so that every fwrite is
// in the file when it returns and a seek never reads a buffer back before
// a small write (a directory walk reads ahead for itself, dir_walk.h). The
// stream or, with errno set by fopen, null.
FILE *fat_stream_open(const char *path);

// Reads header and FAT from offset 0 into f_ctrl, which then owns a newly
// allocated fat_ptr: 0, ERFCD or ESYS, each reported through dvolerror (a
// null argument gives EBADARG, unreported). On success the stream stands at
// blk_base, nothing is pending, no chain spot or directory index is kept
// and free_from is at block 1.
int mount_fat(FILE *fs, fat_ctrl *f_ctrl);

// Creates the empty file path: 0 or a result code; on success the FAT is
// stored and the stream stands past the parent's "." entry.
int fat_open(FILE *fs, fat_ctrl *f_ctrl, const char *path);
// Creates the empty directory path (one block): 0 or a result code; on
// success the FAT is stored and the stream stands past the parent's "."
// entry.
int fat_mkdir(FILE *fs, fat_ctrl *f_ctrl, const char *path);
// On success (0) *list holds a new tab-joined string of the directory's
// names, owned by the caller, and the stream stands past its last entry; on
// failure *list is untouched.
int fat_ls(FILE *fs, fat_ctrl *f_ctrl, const char *path, char **list);
// Appends data to the file path: 0 or a result code. Nothing is done for no
// data (the stream untouched); otherwise, on success, the FAT is stored and
// the stream stands past the file's entry.
int fat_write(FILE *fs, fat_ctrl *f_ctrl, const char *path, const char *data,
              int data_len);
// Returns the number of bytes copied into data (exactly those, nothing else)
// or a result code; the stream stands past the last byte copied, or past
// the file's entry when none is.
int fat_read(FILE *fs, fat_ctrl *f_ctrl, const char *path, int start,
             int data_len, char *data);

// What a path names: a directory with its entry count, a file with its
// length, or both when a directory and a file share the name. 0 (with at
// least one of the two), ENSFD when neither exists, or another result code.
// The stream is left past the last entry looked at.
struct fat_node {
    bool is_dir;
    uint32_t entries;  // the directory's, "." and ".." included
    bool is_file;
    uint32_t len;      // the file's
};
int fat_stat(FILE *fs, fat_ctrl *f_ctrl, const char *path, fat_node *node);
// Appends data (bytes of any value) to the file path, but only when at is
// its length, or whatever its length when at is FAT_AT_END: as much of the
// data as the volume has room for. 0 with *appended (all of data_len, less
// when room ran short, 0 when at was not the end) and *end (the file's
// length afterwards); ENMSD when not one byte fits; otherwise a result code
// as fat_write's.
constexpr uint32_t FAT_AT_END = 0xFFFFFFFF;
int fat_append(FILE *fs, fat_ctrl *f_ctrl, const char *path, uint32_t at,
               const char *data, uint32_t data_len, uint32_t *appended,
               uint32_t *end);
// The blocks that fat_take_block could still take, counted over the whole
// copy (one pass: well under a millisecond for a million blocks). Moves
// nothing.
uint32_t fat_free_blocks(const fat_ctrl *f_ctrl);

// ---- The FAT copy: the one place for its rules ----

// Image offset of a block, in 32 bits as the format defines. Moves nothing.
uint32_t block_offset(const fat_ctrl *f_ctrl, uint32_t index);

// The block after blk in its chain, when a further block is needed: 0, or
// ERFCD when the link is free, end of chain or not below num_block.
int fat_next(const fat_ctrl *f_ctrl, uint32_t blk, uint32_t *next);

// Takes the lowest free block of the copy other than block 0, the root's
// whatever the FAT says, marks it end of chain and, unless
// after is FAT_EOC, links it behind block after; both changes are pending
// for fat_store. The search starts at free_from, which it then moves past
// the block taken. Relinking an after that was not an end of chain drops
// every chain spot. 0, or ENMSD with the copy unchanged.
int fat_take_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t *taken);

// Gives back the block that the last fat_take_block took behind after,
// whose link was old_link: the copy is as it was before that call;
// free_from comes down to the block, and the chain spots are dropped.
void fat_untake_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t old_link,
                      uint32_t taken);

// Writes the pending changes of the copy to the FAT on disk: first the
// blocks taken, then the links to them, each run of neighbouring entries in
// one write. 0, or EWFCD with every change still pending; the stream stands
// past the last entry written (untouched when nothing was pending).
int fat_store(FILE *fs, fat_ctrl *f_ctrl);

// Reads the whole FAT from offset 12 into the copy, dropping every change
// not yet stored (the rollback), the chain spots, the directory indexes
// and free_from (back to block 1), whether or not it succeeds: 0, or EWFCD when the read fails; on
// success the stream stands at blk_base and nothing is pending.
int fat_reload(FILE *fs, fat_ctrl *f_ctrl);
