// File creation: a new, empty regular file in an existing directory.
#include <cstring>

#include "util.h"

int fat_open(FILE *fs, fat_ctrl *f_ctrl, const char *path) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    int r = parsing(fs, f_ctrl, path, ACT_MKFILE);
    if (r != 0) return r;
    char name[MAX_LEN_NAME + 1];
    r = new_entry_name(path, name);
    if (r != 0) return r;

    // the stream stands at the parent's "." entry, whose len grows by one entry
    const long fs_radice = ftell(fs);
    dir_entry cart_p{};
    if (fs_radice < 0 || !read_entry(fs, &cart_p)) return ERBD;
    if (fseek(fs, fs_radice, SEEK_SET) != 0) return ERBD;
    r = find(fs, f_ctrl, name, ACT_MKFILE);
    if (r != 0) return r;

    // a new file owns no block: index 0 is the root's and never a file's
    dir_entry file_new{};
    file_new.used = DIR_ENTRY_BUSY;
    memcpy(file_new.name, name, sizeof name);
    file_new.attr = FILE_ENTRY;
    file_new.index = 0;
    file_new.len = 0;
    if (!write_entry(fs, &file_new)) return EWFCD;

    if (fseek(fs, fs_radice, SEEK_SET) != 0) return ERBD;
    cart_p.len += ENTRY_SIZE;
    if (!write_entry(fs, &cart_p)) return ERBD;
    return fat_store(fs, f_ctrl);
}
