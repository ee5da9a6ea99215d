// The volume's operations, over the device of its image (device.h) and the
// control record of its mount (control.h).
//
// An image is a 12-byte header, a FAT of num_block little-endian 32-bit
// entries, then num_block data blocks (geometry.h has the numbers). Block i
// lies at blk_base + i * block_size, computed in 32 bits, so an image is at
// most 2^32 bytes long.
//
// Every operation takes the image's device and the control record first,
// prints nothing (only the mount reports its own failures) and returns 0
// (reading: a byte count) or one of the negative codes of records.h. Each
// says where it reads and writes; none leaves anything standing for the
// next.
//
// Which calls may run side by side on one volume: an operation that may
// change the image or the record (fat_open, fat_mkdir, fat_write,
// fat_append, fat_take_block, the stores, fat_reload, fat_undo,
// fat_unmount) runs alone, none other beside it. The calls that only look
// (fat_ls, fat_list_nodes, fat_stat, fat_read and fat_read_own,
// fat_path_indexed, fat_free_blocks) may run side by side with one
// another, but only while the record's looking_only is set (control.h):
// then none of them changes what the record remembers (no clock ticks, no
// index is built or dropped, no chain spot is kept in the record), so all
// they share is read. looking_only is the caller's to set before such
// calls and clear before a change.
//
// While an image is mounted nothing but these operations, on this one
// record, may change it: the FAT copy is the working FAT, and the record
// also remembers where free blocks begin and where files' chains were
// last walked (fat_ctrl), on the strength of the copy alone, and the
// directories walked in full, on the strength of their "." len.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "control.h"
#include "device.h"
#include "records.h"

// ---- The operations ----

// Writes the message of a result code to standard error; nothing for
// EBADARG, 0 and unknown values. Leaves errno as it found it.
void dvolerror(int err);

// Writes a whole empty volume onto the device (an empty image): 0, EBADARG
// or EWFCD. The blocks' space is reserved from the file system where the
// device has a descriptor that allows it, and written as zeros otherwise;
// the device is synced at the end.
int fat_format(const fat_device *dev, int block_size, uint32_t num_block);

// Reads header and FAT into f_ctrl, which then owns a newly allocated
// fat_ptr (fat_unmount releases it): 0, ERFCD or ESYS, each reported through dvolerror (a null
// argument gives EBADARG, unreported). On success nothing is pending, no
// chain spot or directory index is kept and free_from is at block 1.
int mount_fat(const fat_device *dev, fat_ctrl *f_ctrl);
// Releases what mount_fat made: frees the FAT copy (fat_ptr then null) and
// drops every pending change, chain spot and directory index, so that the
// record holds nothing of the image; the device stays the caller's. Changes
// not stored are lost, as with fat_reload. A null record, or one whose copy
// is already released, is left as it is.
void fat_unmount(fat_ctrl *f_ctrl);

// Creates the empty file path: 0 or a result code (EBADARG for a new name
// with a byte below 0x20 or 0x7F, as for fat_mkdir); on success the FAT is
// stored.
int fat_open(const fat_device *dev, fat_ctrl *f_ctrl, const char *path);
// Creates the empty directory path (one block): 0 or a result code; on
// success the FAT is stored.
int fat_mkdir(const fat_device *dev, fat_ctrl *f_ctrl, const char *path);
// On success (0) *list holds a new tab-joined string of the directory's
// names, owned by the caller; on failure *list is untouched.
int fat_ls(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, char **list);
// Appends data to the file path: 0 or a result code. Nothing is done for no
// data; otherwise, on success, the FAT is stored.
int fat_write(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, const char *data,
              int data_len);
// Returns the number of bytes copied into data (exactly those, nothing else)
// or a result code.
int fat_read(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, int start,
             int data_len, char *data);
// fat_read keeping where it stood along the file's chain in own, the
// spots of one reader, rather than in the record (null: kept nowhere), so
// that reads may run side by side: with looking_only set the record is
// only looked at. own's spots are dropped with the record's.
int fat_read_own(const fat_device *dev, fat_ctrl *f_ctrl, chain_spots *own, const char *path,
                 int start, int data_len, char *data);

// Whether a look of path, in a process holding its image alone (sole),
// would find every directory it goes through indexed, and so walk none:
// the path's parent and those above it, and path itself when whole (a
// listing). Reads what is remembered only, never the image; false when
// not sole. A hint: a look may run without it, only perhaps slower.
bool fat_path_indexed(const fat_ctrl *f_ctrl, const char *path, bool whole);

// What a path names: a directory with its entry count, a file with its
// length, or both when a directory and a file share the name. 0 (with at
// least one of the two), ENSFD when neither exists, or another result code.
//
// Each carries an id that stays its own while the image is only added to
// (entries never move): a directory's is the image offset of its "." entry,
// the start of its first block, the same through every entry that reaches
// it (so a directory reached twice, a cycle, shows as one); a file's is the
// offset of its entry in its parent. 0 for the kind that is not there.
struct fat_node {
    bool is_dir;
    uint32_t entries;  // the directory's, "." and ".." included
    bool is_file;
    uint32_t len;      // the file's
    uint64_t dir_id;
    uint64_t file_id;
    // the id of the directory that holds the name (the root's for "/"),
    // where a new name shows
    uint64_t parent_id;
};
int fat_stat(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, fat_node *node);
// One entry of a listing with kinds: FAT_LISTED_DIR with the directory's
// entry count (as fat_stat's), FAT_LISTED_FILE with the file's length, or
// 0 for an entry of neither kind (damage) with the length it stores.
constexpr uint8_t FAT_LISTED_DIR = 1;
constexpr uint8_t FAT_LISTED_FILE = 2;
struct fat_listed {
    uint8_t kind;
    uint32_t len;
    uint64_t id;       // as fat_node's; an entry of neither kind: its own offset
    std::string name;  // as stored, at most 9 bytes
};
// The directory's entries in fat_ls's order, "." and ".." included, each
// with its kind, length and id ("." its own directory's, ".." the
// parent's): 0 with *nodes replaced, or a result code with
// *nodes untouched. One further read per subdirectory entry (its "."
// entry) unless its index answers.
int fat_list_nodes(const fat_device *dev, fat_ctrl *f_ctrl, const char *path,
                   std::vector<fat_listed> *nodes);
// Appends data (bytes of any value) to the file path, but only when at is
// its length, or whatever its length when at is FAT_AT_END: as much of the
// data as the volume has room for. 0 with *appended (all of data_len, less
// when room ran short, 0 when at was not the end) and *end (the file's
// length afterwards); ENMSD when not one byte fits; otherwise a result code
// as fat_write's.
constexpr uint32_t FAT_AT_END = 0xFFFFFFFF;
int fat_append(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, uint32_t at,
               const char *data, uint32_t data_len, uint32_t *appended,
               uint32_t *end);
// The blocks that fat_take_block could still take, counted over the whole
// copy (one pass: well under a millisecond for a million blocks).
uint32_t fat_free_blocks(const fat_ctrl *f_ctrl);

// ---- The FAT copy: the one place for its rules ----

// Image offset of a block of the mounted volume, in 32 bits as the format
// defines (geometry.h's block_offset is the same rule in 64 bits, for
// images not mounted).
uint32_t fat_block_offset(const fat_ctrl *f_ctrl, uint32_t index);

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

// Writes the pending changes of the copy to the FAT on disk: first the
// blocks taken, then the links to them, each run of neighbouring entries in
// one write, with a sync of the device after each of the two (the barriers
// of a change's order: what came before the store, the links, what comes
// after). 0, or EWFCD with every change still pending.
int fat_store(const fat_device *dev, fat_ctrl *f_ctrl);
// fat_store in its two steps, for a change with a link of its own to write
// between them (a file's first block, which its entry holds):
// fat_store_taken writes the blocks taken and syncs; fat_store_links writes
// the links to them and syncs, and only then is nothing pending. Each: 0,
// or EWFCD with every change still pending.
int fat_store_taken(const fat_device *dev, fat_ctrl *f_ctrl);
int fat_store_links(const fat_device *dev, fat_ctrl *f_ctrl);

// Reads the whole FAT from offset 12 into the copy, dropping every change
// not yet stored (the rollback), the chain spots, the directory indexes
// and free_from (back to block 1), whether or not it succeeds: 0, or EWFCD
// when the read fails; on success nothing is pending.
int fat_reload(const fat_device *dev, fat_ctrl *f_ctrl);
// Undoes what a failed operation changed in the copy and did not store:
// fat_reload, but for a process holding its image alone (sole) whose copy
// holds no change, which already equals the disk (a refused name, say):
// then nothing is read and nothing remembered is dropped. 0, or EWFCD.
int fat_undo(const fat_device *dev, fat_ctrl *f_ctrl);
