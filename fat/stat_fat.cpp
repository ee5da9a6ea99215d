// What a path names: a directory, a file, or both, since a directory and a
// file may share a name. Two lookups in the parent, one for each kind: from
// its index when one is kept, by a walk that builds it otherwise.
#include <cstring>

#include "dir_visit.h"
#include "entry.h"
#include "util.h"

namespace {

// A lookup that may find nothing: 0 with *found, or the code of a failure.
int look(int r, bool *found) {
    *found = r == 0;
    return r == ENSFD ? 0 : r;
}

}  // namespace

int fat_stat(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, fat_node *node) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || node == nullptr)
        return EBADARG;
    // the parent, and the last name checked for length, as a creation has it
    uint64_t parent_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_MKFILE, &parent_at);
    if (r != 0) return r;
    const path_part last = path_last(path);
    if (last.name == nullptr) return ESYS;
    const char *base = last.name;

    fat_node found{};
    found.parent_id = parent_at;
    uint64_t dir_at = parent_at;  // slashes only: the root
    if (strcmp(base, "/") == 0) {
        found.is_dir = true;
    } else {
        r = look(find(dev, f_ctrl, parent_at, base, ACT_CD, &dir_at), &found.is_dir);
        if (r != 0) return r;
        file_at file{};
        r = look(find(dev, f_ctrl, parent_at, base, ACT_READ, nullptr, nullptr, &file),
                 &found.is_file);
        if (r != 0) return r;
        if (found.is_file) {
            found.len = file.e.len;
            found.file_id = file.at;
        }
        if (!found.is_dir && !found.is_file) return ENSFD;
    }
    if (found.is_dir) {
        r = dir_entry_count(dev, f_ctrl, dir_at, &found.entries);
        if (r != 0) return r;
        found.dir_id = dir_at;
    }
    *node = found;
    return 0;
}
