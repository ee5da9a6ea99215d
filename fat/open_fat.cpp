// File creation: a new, empty regular file in an existing directory.
#include "creation.h"
#include "entry.h"

int fat_open(FILE *fs, fat_ctrl *f_ctrl, const char *path) {
    new_entry ne;
    int r = creation_begin(fs, f_ctrl, path, ACT_MKFILE, &ne);
    if (r != 0) return r;
    dir_walk end;
    r = find(fs, f_ctrl, ne.name, ACT_MKFILE, &end);
    if (r == 0) r = make_room(fs, f_ctrl, &end);
    if (r != 0) return r;

    // a new file owns no block: index 0 is the root's and never a file's
    const dir_entry file_new = build_entry(ne.name, FILE_ENTRY, 0, 0);
    if (!write_entry(fs, &file_new)) {
        creation_failed(f_ctrl, ne);
        return EWFCD;
    }
    return creation_end(fs, f_ctrl, &ne, FILE_ENTRY, 0);
}
