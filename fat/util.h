// Path resolution: walks the tree from the root along an absolute path and
// says where the calling operation reads or writes next.
#pragma once

#include <cstdlib>
#include <memory>
#include <string_view>

#include "lookup.h"

// One half of a path as the POSIX rules split it, on a private copy of
// its own, so that the caller's string never changes: name points into
// the copy (or at a constant), null when the copy could not be made
// (ESYS, errno saying why).
struct path_part {
    std::unique_ptr<char, decltype(&free)> copy{nullptr, &free};
    const char *name = nullptr;
};
// The parent part of path (POSIX dirname): trailing slashes go, "/" for
// slashes only, and "." for a path without a slash, which resolution then
// refuses as relative (EBADARG): the one parent rule of the volume.
path_part path_parent(const char *path);
// The last name of path (POSIX basename): trailing slashes go, "/" for
// slashes only.
path_part path_last(const char *path);

// The component of path that starts at or after i, first to last, i moved
// past it; empty when none is left. Slashes only separate components.
std::string_view component_after(std::string_view path, size_t &i);

// path: a whole absolute path. 0 with *at where resolution ended, or a
// result code (ENTL, ENSFD, ERFCD, ERBD, ESYS); an Action outside the five
// gives EBADARG, as a null argument and a relative path do. *at is:
//   ACT_CD                 the "." entry of the directory named
//   ACT_MKDIR, ACT_MKFILE  the "." entry of the parent directory (the last
//                          name is only length-checked)
//   ACT_WRITE, ACT_READ    the file's 20-byte entry in its parent
// Nothing changes, on the image or in the FAT copy.
int parsing(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
            uint64_t *at = nullptr);

// parsing for ACT_WRITE or ACT_READ (any other Action gives EBADARG) that
// hands over the file's entry with its offset, read on the way. The same
// codes as parsing.
int parsing_file(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
                 file_at *file);
