// A lookup in one directory: a name of the kind an action wants, or, for a
// creation, the check that the new name is free and where the walk over the
// directory ended.
#pragma once

#include "dir_walk.h"
#include "fat.h"

enum Action : unsigned {
    ACT_CD = 0,
    ACT_MKDIR = 1,
    ACT_MKFILE = 2,
    ACT_WRITE = 3,
    ACT_READ = 4,
};

// Whether azione is one of the five.
constexpr bool known_action(Action azione) { return azione <= ACT_READ; }

// A file's entry as a lookup found it, and the image offset it lies at;
// with the slot it holds in its directory's index (dir_first, slot), when
// the lookup went through one or built one, so that a rewrite keeps the
// index in step (dir_index_entry_written).
struct file_at {
    dir_entry e;
    uint64_t at;
    uint32_t dir_first = 0;
    int32_t slot = -1;
};

// name: one name, looked up in the directory whose "." entry lies at
// dir_at. Looks only: 0, ENSFD when no entry of the kind the action wants
// has the name, EFDAE (creations) when one of the new entry's kind has it,
// ERFCD or ERBD for a damaged directory, EBADARG for a null argument or an
// unknown action. On 0, *at (when at is given) is:
//   ACT_CD                 the "." entry of the directory found (dir_at
//                          itself for "/" and ".")
//   ACT_MKDIR, ACT_MKFILE  just past the directory's last entry: the free
//                          slot, unless its last block is full (make_room)
//   ACT_WRITE, ACT_READ    the file's 20-byte entry
// For a creation *end (when end is given) is where the walk over the
// directory ended, for make_room; for ACT_WRITE and ACT_READ, *file (when
// file is given) gets the entry found. A directory indexed for the "." len
// read (dir_index.h) answers from its index; a walk over one that may be
// indexed goes on to the directory's end and builds the index, the result
// being the one the walk met first.
int find(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dir_at, const char *name,
         Action azione, uint64_t *at = nullptr, dir_walk *end = nullptr,
         file_at *file = nullptr);
