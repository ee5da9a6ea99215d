// Directory creation: a new, empty subdirectory of one block.
#include <cstring>

#include "util.h"

namespace {

void set_name(dir_entry *e, const char *name) {
    memset(e->name, 0, sizeof e->name);
    memcpy(e->name, name, strnlen(name, MAX_LEN_NAME));
}

}  // namespace

int fat_mkdir(FILE *fs, fat_ctrl *f_ctrl, const char *path) {
    new_entry ne;
    int r = creation_begin(fs, f_ctrl, path, ACT_MKDIR, &ne);
    if (r != 0) return r;

    // the parent may have taken a block in the copy; without a block for the
    // new directory too, the copy is re-read so that it equals the disk again
    r = find(fs, f_ctrl, ne.name, ACT_MKDIR);
    uint32_t block = 0;
    if (r == 0) r = fat_take_block(f_ctrl, FAT_EOC, &block);
    if (r != 0) return fat_reload(fs, f_ctrl) != 0 ? EWFCD : r;

    dir_entry cart_new{};
    cart_new.used = DIR_ENTRY_BUSY;
    set_name(&cart_new, ne.name);
    cart_new.attr = SUB_ENTRY;
    cart_new.index = block;
    // stays 40 for good: a directory's size lives in its own "." entry
    cart_new.len = 2 * ENTRY_SIZE;
    if (!write_entry(fs, &cart_new)) return EWFCD;

    set_name(&cart_new, ".");
    if (fseek(fs, block_offset(f_ctrl, block), SEEK_SET) != 0) return EWFCD;
    if (!write_entry(fs, &cart_new)) return EWFCD;
    set_name(&cart_new, "..");
    cart_new.index = ne.cart_p.index;
    if (!write_entry(fs, &cart_new)) return EWFCD;
    return creation_end(fs, f_ctrl, &ne);
}
