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

// An entry's name as stored: at most its 9 bytes, even when a damaged image
// leaves no zero among them. The first byte tells most names apart.
bool name_is(const dir_entry &e, std::string_view name) {
    if (!name.empty() && e.name[0] != name[0]) return false;
    return std::string_view(e.name, strnlen(e.name, sizeof e.name)) == name;
}

// The entries of the directory whose first block is index, from its "."
// entry (the stream is left after it).
int count_entries(FILE *fs, const fat_ctrl *f_ctrl, uint32_t index, uint32_t *entries) {
    if (index >= f_ctrl->b_sector.num_block) return ERFCD;
    if (fseek(fs, block_offset(f_ctrl, index), SEEK_SET) != 0) return ERBD;
    dir_entry dot;
    if (!read_entry(fs, &dot)) return ERBD;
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

// Walks the directory whose "." entry the stream stands at (the start of
// its first block), "." included, for the entries called name: the first
// directory's block in *dir_index, the first file's length in node.
//
// The block rule of dir_walk (MAX_ENTRY entries in the first block, one
// fewer in every further one), a block's entries read in one go: statting
// every name of a directory of a thousand names (ls -l) reads each block a
// thousand times, and entry by entry that is twenty times the calls.
int walk_for(FILE *fs, const fat_ctrl *f_ctrl, std::string_view name, fat_node *node,
             uint32_t *dir_index) {
    dir_entry dot;
    if (!read_entry(fs, &dot)) return ERBD;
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
        if (fseek(fs, block_offset(f_ctrl, block), SEEK_SET) != 0) return ERBD;
        if (fread(entries.data(), sizeof(dir_entry), n, fs) != n) return ERBD;
        for (uint32_t i = 0; i < n; i++) note(entries[i], name, node, dir_index);
        k += n;
    }
    return 0;
}

}  // namespace

int fat_stat(FILE *fs, fat_ctrl *f_ctrl, const char *path, fat_node *node) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr || node == nullptr)
        return EBADARG;
    // the parent, and the last name checked for length, as a creation has it
    int r = parsing(fs, f_ctrl, path, ACT_MKFILE);
    if (r != 0) return r;
    std::unique_ptr<char, decltype(&free)> copy(strdup(path), &free);
    if (!copy) return ESYS;
    const std::string_view base = basename(copy.get());

    fat_node found{};
    uint32_t dir_index = 0;
    if (base == "/") {
        // slashes only: the root, whose "." entry the stream stands at
        found.is_dir = true;
    } else {
        r = walk_for(fs, f_ctrl, base, &found, &dir_index);
        if (r != 0) return r;
        if (!found.is_dir && !found.is_file) return ENSFD;
    }
    if (found.is_dir) {
        r = count_entries(fs, f_ctrl, dir_index, &found.entries);
        if (r != 0) return r;
    }
    *node = found;
    return 0;
}
