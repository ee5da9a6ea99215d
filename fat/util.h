// Path resolution: walks the tree from the root and leaves the image stream
// where the calling operation reads or writes next; and the room that a
// creation needs in the parent directory.
//
// After a call that returns 0 the stream stands at:
//   parsing ACT_CD                 the "." entry of the directory named
//   parsing ACT_MKDIR, ACT_MKFILE  the "." entry of the parent directory
//                                  (the last name is only length-checked)
//   parsing ACT_WRITE, ACT_READ    the file's 20-byte entry in its parent
//   parsing_file                   past what the last walk read: the entry
//                                  comes back read, with its offset
//   find ACT_CD                    the "." entry of the directory named
//   find ACT_WRITE, ACT_READ       the file's 20-byte entry
//   find ACT_MKDIR, ACT_MKFILE     just past the directory's last entry: the
//                                  free slot, unless its last block is full
//   make_room                      the free slot for the directory's next
//                                  entry; when its last block was full, a
//                                  block has been taken and linked in the
//                                  FAT copy (never stored)
// Only make_room changes the FAT copy. After a failure the
// position is unspecified and the FAT copy unchanged. A walk over a
// directory reads a block's entries at once (dir_walk_read), so between
// these points the stream may stand further on than the entry last used.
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

// path: a whole absolute path. 0 or a result code (ENTL, ENSFD, ERFCD,
// ERBD, ESYS); an Action outside the five gives EBADARG, as a null argument
// and a relative path do. The stream: as the table above says.
int parsing(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione);

// A file's entry as resolution found it, and the image offset it lies at.
struct file_at {
    dir_entry e;
    long at;
};

// parsing for ACT_WRITE or ACT_READ (any other Action gives EBADARG) that
// hands over the file's entry instead of seeking back to it: on 0, *file
// holds it and the stream stands anywhere (past the entry, within the
// parent's chain). The same codes as parsing.
int parsing_file(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                 file_at *file);

// name: one name; the stream must stand at the "." entry of the directory
// to search. Looks only: 0, ENSFD when no entry of the kind the action
// wants has the name, EFDAE (creations) when one of the new entry's kind
// has it, ERFCD or ERBD for a damaged directory, EBADARG as parsing. For
// ACT_MKDIR and ACT_MKFILE, *end (when end is given) is where the walk
// over the directory ended, for make_room; for ACT_WRITE and ACT_READ,
// *file (when file is given) gets the entry found, as parsing_file says.
// The stream: as the table says. A directory indexed for the "." len read
// (dir_index.h) answers from its index; a walk over one that may be
// indexed goes on to the directory's end and builds the index, the result
// being the one the walk met first.
int find(FILE *fs, fat_ctrl *f_ctrl, const char *name, Action azione,
         dir_walk *end = nullptr, file_at *file = nullptr);

// Makes room for one more entry in the directory that find has just
// walked for a creation, end being where that walk ended and the stream
// where find left it: 0 with the stream at the free slot (taking and
// linking a block in the copy when the last one is full), ENMSD when no
// block is free, ERFCD when the FAT calls the last block free, ERBD when
// the seek fails.
int make_room(FILE *fs, fat_ctrl *f_ctrl, const dir_walk *end);
