// What creating a file and creating a directory share: finding the parent
// and the new name before, storing the FAT and counting the entry after.
#include <cstdlib>
#include <cstring>
#include <memory>
// after <cstring>: the POSIX basename must win over the GNU one
#include <libgen.h>

#include "creation.h"
#include "dir_index.h"
#include "entry.h"
#include "stream.h"

namespace {

// The basename of path as the new entry's name. A path of slashes only has
// "/" as its basename, and "." and ".." name entries every directory has.
int new_entry_name(const char *path, char name[MAX_LEN_NAME + 1]) {
    std::unique_ptr<char, decltype(&free)> copy(strdup(path), &free);
    if (!copy) return ESYS;
    const char *base = basename(copy.get());
    if (strcmp(base, "/") == 0 || strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        return EFDAE;
    if (strlen(base) > size_t(MAX_LEN_NAME)) return ENTL;
    memset(name, 0, MAX_LEN_NAME + 1);
    memcpy(name, base, strlen(base));
    return 0;
}

}  // namespace

int creation_begin(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    int r = parsing(fs, f_ctrl, path, azione);
    if (r != 0) return r;
    r = new_entry_name(path, ne->name);
    if (r != 0) return r;

    // the stream stands at the parent's "." entry, whose len grows by one entry
    ne->fs_radice = ftell(fs);
    if (ne->fs_radice < 0 || !read_entry(fs, &ne->cart_p)) return ERBD;
    if (!seek_image(fs, ne->fs_radice)) return ERBD;
    return 0;
}

void creation_failed(fat_ctrl *f_ctrl, const new_entry &ne) {
    if (dir_index_for(f_ctrl, ne.fs_radice, ne.cart_p) == nullptr) {
        dir_index_forget_all(f_ctrl);
        return;
    }
    dir_index_forget(f_ctrl, ne.cart_p.index);
}

int creation_end(FILE *fs, fat_ctrl *f_ctrl, new_entry *ne, char attr, uint32_t index) {
    const dir_entry old_dot = ne->cart_p;
    int r = fat_store(fs, f_ctrl);
    // the one write that makes the new entry part of its parent
    if (r == 0 && !seek_image(fs, ne->fs_radice)) r = ERBD;
    if (r == 0) {
        ne->cart_p.len += ENTRY_SIZE;
        if (!write_entry(fs, &ne->cart_p)) r = ERBD;
    }
    if (r != 0) {
        ne->cart_p = old_dot;
        creation_failed(f_ctrl, *ne);
        return r;
    }
    dir_index_added(f_ctrl, ne->fs_radice, old_dot, ne->name, attr, index);
    return 0;
}
