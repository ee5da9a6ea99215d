// The seeded sequences of the differential test: operations over a tree
// that grows as they succeed, with paths good and bad alike (duplicates,
// missing parents, files taken for directories, names too long, relative
// paths, "/", "." and ".."), appends of 0..3000 bytes and reads at any
// offset and length.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

enum OpKind { OP_MKDIR, OP_MKFILE, OP_LS, OP_WRITE, OP_READ, OP_REMOUNT };

struct Op {
    OpKind kind;
    std::string path{}; // empty for OP_REMOUNT
    std::string data{}; // what OP_WRITE appends
    int start = 0;      // OP_READ
    int len = 0;        // OP_READ
};

// The call as a line of a report, e.g. fat_write("/d/f", 1200 bytes).
std::string describe(const Op &op);

// What the sequence knows of the volume: what the volume said it created,
// in creation order, and each file's length.
struct Tree {
    std::vector<std::string> dirs{"/"};
    std::vector<std::string> files;
    std::map<std::string, uint32_t> lengths;
};

// Adds to tree what op made, op having returned 0 (a read's byte count
// counts too: it makes nothing).
void note_success(Tree *tree, const Op &op);

// Where a sequence puts its new entries: spread over the tree, mostly in
// the root (so that it runs past a first block of 51 entries), or mostly
// in one directory below the root (the first one made), with names enough
// for it to grow to some hundreds of entries while many creations, lookups
// and listings come back to it.
enum Crowd { CROWD_NONE, CROWD_ROOT, CROWD_ONE };

// The next operation of the sequence that gen drives. Only the engine's
// raw numbers are used, so a seed gives the same sequence with every
// standard library.
Op next_op(std::mt19937 &gen, const Tree &tree, int block_size, Crowd crowd);
