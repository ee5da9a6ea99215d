// File creation: a new, empty regular file in an existing directory.
#include "creation.h"
#include "entry.h"

int fat_open(const fat_device *dev, fat_ctrl *f_ctrl, const char *path) {
    new_entry ne;
    int r = creation_begin(dev, f_ctrl, path, ACT_MKFILE, &ne);
    if (r == 0) r = creation_slot(dev, f_ctrl, ACT_MKFILE, &ne);
    if (r != 0) return r;

    // a new file owns no block: index 0 is the root's and never a file's
    const dir_entry file_new = build_entry(ne.name, FILE_ENTRY, 0, 0);
    if (!write_entry(dev, ne.slot, &file_new)) {
        creation_failed(f_ctrl, ne);
        return EWFCD;
    }
    return creation_end(dev, f_ctrl, &ne, FILE_ENTRY, 0);
}
