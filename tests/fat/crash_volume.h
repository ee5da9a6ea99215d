// What the crash-point and write-fault tests share: a volume with known
// content, the operations under test as the server runs them, and the
// judgement of an image that an interrupted operation left behind.
//
// An operation is a run of steps, each acknowledged on its own (a copy is
// a creation and one append per piece). A crash or a failed write may stop
// it anywhere, so the image must hold exactly the content known after some
// number of whole steps: every earlier change intact, the interrupted one
// absent or complete, and nothing damaged (lost space allowed).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "blocks.h"
#include "fat.h"
#include "memimage.h"
#include "tempdir.h"

// Everything the volume has acknowledged.
struct Known {
    std::map<std::string, std::vector<std::string>> dirs;  // path: names in disk order
    std::map<std::string, std::string> files;              // path: content
};

enum OpKind { OP_MKFILE, OP_MKDIR, OP_APPEND, OP_COPY };

// One operation: a creation of path, an append of data to path, or a copy
// of the file src into the new file path, read and appended in pieces of
// COPY_PIECE bytes (as dvol_cp does through the server).
struct Op {
    OpKind kind;
    std::string path;
    std::string data;
    std::string src;
};
constexpr int COPY_PIECE = 128;

// An operation of the tables, for any block size.
struct OpCase {
    const char *name;
    OpKind kind;
    const char *path;
    Size len;  // of the data an append adds
};
// Every kind of operation that takes a block: creations with and without a
// new parent block, appends of a first block, within the last block,
// exactly filling it, after a full one and across blocks, and a copy.
extern const std::vector<OpCase> crash_ops;
Op op_of(const OpCase &c, int block_size);
// Its name, as GoogleTest prints a case.
void PrintTo(const OpCase &c, std::ostream *os);

// Blocks of every crash volume: room for the setup and all further changes
// at every block size.
constexpr uint32_t CRASH_BLOCKS = 64;

// The setup's image at this block size, its content in *known:
//   /a     block_size + 72 bytes     /e   empty     /f  block_size bytes
//   /src   300 bytes                 /d   holding file g (50 bytes) and dir sub
//   /full  its first block full      /full2  its first two blocks full
// and the root's own entries spill into a second block at size 128. Blocks
// are taken lowest first, so every block and entry lies at the same
// distance from block 0 whatever num_block (CRASH_BLOCKS or more) is.
std::string crash_setup(int block_size, Known *known, uint32_t num_block = CRASH_BLOCKS);

// The known content after each whole step of op: states[0] is known
// itself, states.back() the operation done.
std::vector<Known> op_states(const Known &known, const Op &op);

// Runs op on the mounted stream: 0, or the result of the step that failed
// (no further step is tried); *acked, when given, counts the steps that
// returned 0.
int run_op(const fat_device *fs, fat_ctrl *ctrl, const Op &op, int *acked = nullptr);

// "" when the mounted volume lists exactly known's directories and reads
// exactly known's files; otherwise the first difference.
std::string differs(const fat_device *fs, fat_ctrl *ctrl, const Known &known);

// The checker's damage in the image bytes (written to a file in dir for
// it), one line per problem; "" when it finds none. Lost space is allowed.
std::string damage_of(const std::string &bytes, const TempDir &dir);

// What dvol_fsck --repair made of an image that a cut left.
struct Repaired {
    std::string wrong;  // "" or what is wrong
    uint64_t lost = 0;  // the blocks the checker called lost before it
    uint64_t freed = 0; // the lost blocks the repair counted as freed
};

// Repairs bytes, which hold known and no damage, as dvol_fsck --repair does
// (on a file in dir). Nothing is wrong when the repair ends sound, frees
// exactly the blocks the checker called lost, leaves an image the checker
// calls sound with no lost space, and a fresh mount of it still reads
// exactly known. *after, when given, receives the repaired image.
Repaired repair_of(const std::string &bytes, const Known &known, const TempDir &dir,
                   std::string *after = nullptr);

// A memory image, mounted (fs is null when it does not mount) and closed
// on scope exit.
struct MemVolume {
    MemImage mem;
    fat_ctrl ctrl{};
    fat_device *fs = nullptr;
    explicit MemVolume(const std::string &bytes);
    ~MemVolume();
    MemVolume(const MemVolume &) = delete;
    MemVolume &operator=(const MemVolume &) = delete;
};

// What an interrupted operation, and the changes after it, left behind.
struct Verdict {
    int state = -1;      // the index in states that the image holds, or -1
    std::string damage;  // the checker's damage: first after the interruption,
                         // then after each further change
    std::string other;   // a mismatch with every state, a refused further change,
                         // or a change made that a fresh mount does not read,
                         // or what the repair of the image got wrong
    uint64_t freed = 0;  // the lost blocks that the repair freed
};

// Further changes that take new blocks everywhere (a file over several
// blocks, a directory, a new block for each full parent, an append to /a
// and to what op made), applied to v and to *known. The checker looks at
// the disk after each: a block left linked into free space shows only once
// another chain takes it, and a later append may link it away again. Stops
// at the first damage or refusal; otherwise a fresh mount of the disk must
// read exactly *known.
Verdict carry_on(MemVolume *v, int block_size, const Op &op, Known *known, const TempDir &dir);

// Judges bytes against states: the checker first, then (on a fresh mount)
// which state it holds, then carry_on from that state on that mount; and
// the same image repaired (repair_of), then carry_on from it.
Verdict judge(const std::string &bytes, const std::vector<Known> &states, int block_size,
              const Op &op, const TempDir &dir);
