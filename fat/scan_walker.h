// The tree walk's own state, shared by its pieces: the walk itself
// (scan_walk.cpp), the chains it claims (scan_chain.cpp) and the checks of a
// directory's entries (scan_entries.cpp). Nothing outside the walk uses it.
//
// Each block is claimed by the first chain that reaches it (owner), so a
// chain that comes back to its own block loops, a chain that reaches
// another's block shares it, and no block is followed twice.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "scan.h"

struct walker {
    const fat_device *dev;       // the image, read only
    const uint32_t *fat;         // its FAT, num_block links
    scan_volume *vol;
    uint32_t n;                  // blocks
    uint32_t size;               // bytes per block
    uint32_t per_first;          // entries of a directory's first block
    uint64_t blk_base;
    std::vector<uint32_t> owner;  // the node that claimed each block
    std::vector<char> buf;        // the directory block last read
    std::deque<uint32_t> queue;   // directories still to walk
    std::vector<uint32_t> files;  // files, walked once every directory is
};

// Records a problem under the path of node.
void walk_problem(walker &w, uint32_t node, bool has_block, uint32_t block, std::string what,
                  bool damage = true);

inline std::string walk_num(uint64_t v) { return std::to_string(v); }

// Records a change that mends what was just reported.
void walk_mend(walker &w, scan_mend m);
// Image offset of block b.
inline uint64_t walk_block_at(const walker &w, uint32_t b) {
    return block_offset(w.blk_base, w.size, b);
}

// ---- chains (scan_chain.cpp)

enum chain_end { END_CLEAN, END_BROKEN, END_LOOP, END_SHARED };

struct chain {
    uint32_t blocks = 0;             // blocks claimed for the node
    uint32_t last = 0;               // the last of them
    uint32_t last_needed = 0;        // the last of those within the need
    uint32_t first_extra = 0;        // the first block past the need
    chain_end end = END_CLEAN;
};

// Whether a FAT link is one that no chain could follow.
bool walk_link_out_of_range(const walker &w, uint32_t link);
std::string walk_out_of_range_text(const walker &w, uint32_t link);

// Claims the chain that starts at first for node: the first need blocks as
// kind, any further ones as lost. Appends the needed blocks to *list.
chain walk_chain(walker &w, uint32_t node, uint32_t first, uint64_t need, char kind,
                 std::vector<uint32_t> *list = nullptr);

// Judges a walked chain against the need that claim_text states: too short
// is damage, blocks past the need are lost space. A chain that holds more
// than its need, or ends other than cleanly, is cut after its last sound
// block (the length's own change is the caller's).
void walk_judge_length(walker &w, uint32_t node, const chain &c, uint64_t need,
                       const std::string &claim_text);

// ---- a directory's entries (scan_entries.cpp)

struct seen_names {
    std::unordered_map<std::string, uint64_t> dirs, files;  // name -> first entry
};

// The "." and ".." of directory node, whose first block is first.
void walk_check_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot);
void walk_check_dotdot(walker &w, uint32_t node, uint32_t first, const dir_entry &up);
// The change of a "." that reads other than its directory's own block and
// len, the len its chain can hold; none when it reads so.
void walk_mend_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot,
                   uint32_t len);

// Checks entry k of directory node, lying in block b at image offset at,
// and makes it a node when it can be walked.
void walk_check_entry(walker &w, uint32_t node, uint32_t b, uint64_t k, uint64_t at,
                      const dir_entry &e, seen_names &seen);

// Whether entry e carries the name given (as stored: up to its first 0).
bool walk_named(const dir_entry &e, const char *name);
