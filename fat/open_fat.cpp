// File creation: a new, empty regular file in an existing directory.
#include <cstring>

#include "util.h"

int fat_open(FILE *fs, fat_ctrl *f_ctrl, const char *path) {
    new_entry ne;
    int r = creation_begin(fs, f_ctrl, path, ACT_MKFILE, &ne);
    if (r != 0) return r;
    r = find(fs, f_ctrl, ne.name, ACT_MKFILE);
    if (r != 0) return r;

    // a new file owns no block: index 0 is the root's and never a file's
    dir_entry file_new{};
    file_new.used = DIR_ENTRY_BUSY;
    memcpy(file_new.name, ne.name, sizeof ne.name);
    file_new.attr = FILE_ENTRY;
    file_new.index = 0;
    file_new.len = 0;
    if (!write_entry(fs, &file_new)) return EWFCD;
    return creation_end(fs, f_ctrl, &ne);
}
