// What creating a file and creating a directory share: finding the parent,
// the new name and its slot before, storing the FAT and counting the entry
// after.
#include <cstring>

#include "creation.h"
#include "dir_index.h"
#include "entry.h"

namespace {

bool name_printable(const char *name) {
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c != 0; c++)
        if (name_byte_is_control(*c)) return false;
    return true;
}

// The basename of path as the new entry's name. A path of slashes only has
// "/" as its basename, and "." and ".." name entries every directory has.
int new_entry_name(const char *path, char name[MAX_LEN_NAME + 1]) {
    const path_part last = path_last(path);
    if (last.name == nullptr) return ESYS;
    const char *base = last.name;
    if (strcmp(base, "/") == 0 || strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        return EFDAE;
    if (!name_printable(base)) return EBADARG;
    if (strlen(base) > size_t(MAX_LEN_NAME)) return ENTL;
    memset(name, 0, MAX_LEN_NAME + 1);
    memcpy(name, base, strlen(base));
    return 0;
}

}  // namespace

int make_room(fat_ctrl *f_ctrl, const dir_walk *end, uint64_t *slot) {
    // a last block that the FAT calls free would be taken again, for this
    // directory or for a new one, and entries would land on entries
    const uint32_t last = end->block;
    if (f_ctrl->fat_ptr[last] == FAT_FREE) return ERFCD;
    if (end->j != MAX_ENTRY(f_ctrl->b_sector.block_size)) return 0;
    uint32_t taken = 0;
    int r = fat_take_block(f_ctrl, last, &taken);
    if (r != 0) return r;
    *slot = fat_block_offset(f_ctrl, taken);
    return 0;
}

int creation_begin(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
                   new_entry *ne) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    int r = parsing(dev, f_ctrl, path, azione, &ne->fs_radice);
    if (r != 0) return r;
    r = new_entry_name(path, ne->name);
    if (r != 0) return r;

    // the parent's "." entry, whose len grows by one entry (as its index
    // keeps it, when the image is held alone)
    if (const dir_index *ix = dir_index_sole(f_ctrl, ne->fs_radice); ix != nullptr) {
        ne->cart_p = ix->dot;
        return 0;
    }
    return read_entry(dev, ne->fs_radice, &ne->cart_p) ? 0 : ERBD;
}

int creation_slot(const fat_device *dev, fat_ctrl *f_ctrl, Action azione, new_entry *ne) {
    dir_walk end;
    int r = find(dev, f_ctrl, ne->fs_radice, ne->name, azione, &ne->slot, &end);
    if (r != 0) return r;
    return make_room(f_ctrl, &end, &ne->slot);
}

void creation_failed(fat_ctrl *f_ctrl, const new_entry &ne) {
    if (dir_index_for(f_ctrl, ne.fs_radice, ne.cart_p) == nullptr) {
        dir_index_forget_all(f_ctrl);
        return;
    }
    dir_index_forget(f_ctrl, ne.cart_p.index);
}

int creation_end(const fat_device *dev, fat_ctrl *f_ctrl, new_entry *ne, char attr,
                 uint32_t index) {
    const dir_entry old_dot = ne->cart_p;
    int r = fat_store(dev, f_ctrl);
    // the one write that makes the new entry part of its parent: the len
    // alone, so that no other byte of "." rides on it
    if (r == 0) {
        ne->cart_p.len += ENTRY_SIZE;
        if (!write_entry_len(dev, ne->fs_radice, ne->cart_p.len)) r = ERBD;
    }
    if (r != 0) {
        ne->cart_p = old_dot;
        creation_failed(f_ctrl, *ne);
        return r;
    }
    dir_index_added(f_ctrl, ne->fs_radice, old_dot, ne->name, attr, index);
    return 0;
}
