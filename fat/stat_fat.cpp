// What a path names: a directory, a file, or both, since a directory and a
// file may share a name. One walk over the parent finds either.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>
// after <cstring>: the POSIX basename must win over the GNU one, which
// gives "" for "/a/" where resolution takes "a"
#include <libgen.h>

#include "entry.h"
#include "util.h"

namespace {

// The entries of the directory whose first block is index, from its "."
// entry.
int count_entries(const fat_device *dev, const fat_ctrl *f_ctrl, uint32_t index,
                  uint32_t *entries) {
    if (index >= f_ctrl->b_sector.num_block) return ERFCD;
    dir_entry dot;
    if (!read_entry(dev, block_offset(f_ctrl, index), &dot)) return ERBD;
    *entries = dot.len / ENTRY_SIZE;
    return 0;
}

void note(const dir_entry &e, std::string_view name, fat_node *node, uint32_t *dir_index) {
    if (!name_is(e, name)) return;
    if (e.attr == SUB_ENTRY && !node->is_dir) {
        node->is_dir = true;
        *dir_index = e.index;
    }
    if (e.attr == FILE_ENTRY && !node->is_file) {
        node->is_file = true;
        node->len = e.len;
    }
}

// Walks the directory whose "." entry lies at dot_at (the start of its
// first block), "." included, for the entries called name: the first
// directory's block in *dir_index, the first file's length in node.
//
// The block rule of dir_walk (MAX_ENTRY entries in the first block, one
// fewer in every further one), a block's entries read in one go: statting
// every name of a directory of a thousand names (ls -l) reads each block a
// thousand times, and entry by entry that is twenty times the calls.
int walk_for(const fat_device *dev, const fat_ctrl *f_ctrl, uint64_t dot_at,
             std::string_view name, fat_node *node, uint32_t *dir_index) {
    dir_entry dot;
    if (!read_entry(dev, dot_at, &dot)) return ERBD;
    const uint32_t numero_entry = std::max<uint32_t>(dot.len / ENTRY_SIZE, 1);
    const uint32_t num_block = f_ctrl->b_sector.num_block;
    if (dot.index >= num_block) return ERFCD;
    const uint32_t first_block = MAX_ENTRY(f_ctrl->b_sector.block_size);
    std::vector<dir_entry> entries(first_block);
    uint32_t block = dot.index;
    uint32_t blocks = 1;
    for (uint32_t k = 0; k < numero_entry && !(node->is_dir && node->is_file);) {
        if (k > 0) {
            if (fat_next(f_ctrl, block, &block) != 0) return ERFCD;
            // a chain longer than the volume has blocks runs in a circle
            if (++blocks > num_block) return ERFCD;
        }
        const uint32_t room = k == 0 ? first_block : first_block - 1;
        const uint32_t n = std::min(room, numero_entry - k);
        if (!device_read(dev, entries.data(), sizeof(dir_entry) * n, block_offset(f_ctrl, block)))
            return ERBD;
        for (uint32_t i = 0; i < n; i++) note(entries[i], name, node, dir_index);
        k += n;
    }
    return 0;
}

}  // namespace

int fat_stat(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, fat_node *node) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || node == nullptr)
        return EBADARG;
    // the parent, and the last name checked for length, as a creation has it
    uint64_t parent_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_MKFILE, &parent_at);
    if (r != 0) return r;
    std::unique_ptr<char, decltype(&free)> copy(strdup(path), &free);
    if (!copy) return ESYS;
    const std::string_view base = basename(copy.get());

    fat_node found{};
    uint32_t dir_index = 0;
    if (base == "/") {
        // slashes only: the root
        found.is_dir = true;
    } else {
        r = walk_for(dev, f_ctrl, parent_at, base, &found, &dir_index);
        if (r != 0) return r;
        if (!found.is_dir && !found.is_file) return ENSFD;
    }
    if (found.is_dir) {
        r = count_entries(dev, f_ctrl, dir_index, &found.entries);
        if (r != 0) return r;
    }
    *node = found;
    return 0;
}
