// Directory listing with kinds and lengths: the entries of one directory
// as fat_ls lists them, each with what a stat of it would say, so that a
// listing needs no lookup per entry.
#include <cerrno>
#include <new>
#include <vector>

#include "dir_index.h"
#include "entry.h"
#include "util.h"

namespace {

// The entry count of the directory whose first block is first: the index's
// when the image is held alone and one is kept, else its "." entry's, read
// (a parent's entry for a directory always says 40, whatever it holds).
int entries_of(const fat_device *dev, fat_ctrl *f_ctrl, uint32_t first, uint32_t *count) {
    if (first >= f_ctrl->b_sector.num_block) return ERFCD;
    const uint64_t dot_at = fat_block_offset(f_ctrl, first);
    if (const dir_index *ix = dir_index_sole(f_ctrl, dot_at); ix != nullptr) {
        *count = ix->dot.len / ENTRY_SIZE;
        return 0;
    }
    dir_entry dot;
    if (!read_entry(dev, dot_at, &dot)) return ERBD;
    *count = dot.len / ENTRY_SIZE;
    return 0;
}

// The directory's entries as kept, "." first, each with the image offset
// it lies at (an image is at most 2^32 bytes): from its index when one
// stands for it, by a walk otherwise (which builds the index, as fat_ls's).
int gather(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, std::vector<dir_slot> &out) {
    const auto dot_slot = [dot_at](const dir_entry &dot) {
        return dir_slot{.e = dot, .at = static_cast<uint32_t>(dot_at)};
    };
    if (const dir_index *ix = dir_index_sole(f_ctrl, dot_at); ix != nullptr) {
        out.push_back(dot_slot(ix->dot));
        out.insert(out.end(), ix->slots.begin(), ix->slots.end());
        return 0;
    }
    dir_ahead ahead = dir_ahead_start(dot_at);
    dir_entry dot;
    if (dir_ahead_dot(dev, f_ctrl, &ahead, &dot) != 0) return ERBD;
    if (dot.index >= f_ctrl->b_sector.num_block) return ERFCD;
    out.push_back(dot_slot(dot));
    if (const dir_index *ix = dir_index_for(f_ctrl, dot_at, dot); ix != nullptr) {
        out.insert(out.end(), ix->slots.begin(), ix->slots.end());
        return 0;
    }
    const uint32_t count = dot.len / ENTRY_SIZE;
    dir_build build;
    const bool building = dir_index_may_build(f_ctrl, dot_at, dot);
    dir_walk w = dir_walk_start(dot.index);
    for (uint32_t i = 1; i < count; i++) {
        dir_entry e;
        const int r = dir_walk_read(dev, f_ctrl, &w, &ahead, count - i, &e);
        if (r != 0) return r;
        if (e.name[0] == '\0') return ERBD;  // as fat_ls: a listing cannot show it
        const uint64_t at = ahead.pos - ENTRY_SIZE;
        if (building) dir_build_note(&build, w, e, at);
        out.push_back({.e = e, .at = static_cast<uint32_t>(at)});
    }
    if (building) dir_index_keep(f_ctrl, dot, &build, w, ahead.pos);
    return 0;
}

// An entry of neither kind (damage) is listed, as fat_ls does, but no
// lookup finds it: kind 0, length as stored.
uint8_t kind_of(char attr) {
    if (attr == SUB_ENTRY) return FAT_LISTED_DIR;
    return attr == FILE_ENTRY ? FAT_LISTED_FILE : 0;
}

// A directory's id is where its "." entry lies, whichever entry names it;
// a file's (and a damaged entry's) is where its own entry lies.
int describe(const fat_device *dev, fat_ctrl *f_ctrl, const std::vector<dir_slot> &kept,
             std::vector<fat_listed> &out) {
    out.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); i++) {
        const dir_entry &e = kept[i].e;
        fat_listed n{.kind = kind_of(e.attr), .len = e.len, .id = kept[i].at,
                     .name = std::string(stored_name(e.name))};
        // the "." entry counts its own directory, and lies where it says
        if (i == 0) n.len = e.len / ENTRY_SIZE;
        else if (n.kind == FAT_LISTED_DIR) {
            const int r = entries_of(dev, f_ctrl, e.index, &n.len);
            if (r != 0) return r;
            n.id = fat_block_offset(f_ctrl, e.index);
        }
        out.push_back(std::move(n));
    }
    return 0;
}

}  // namespace

int fat_list_nodes(const fat_device *dev, fat_ctrl *f_ctrl, const char *path,
                   std::vector<fat_listed> *nodes) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || nodes == nullptr)
        return EBADARG;
    uint64_t dot_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_CD, &dot_at);
    if (r != 0) return r;
    std::vector<fat_listed> listed;
    try {
        std::vector<dir_slot> kept;
        r = gather(dev, f_ctrl, dot_at, kept);
        if (r == 0) r = describe(dev, f_ctrl, kept, listed);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;  // ESYS is reported with errno's reason
        return ESYS;
    }
    if (r != 0) return r;
    *nodes = std::move(listed);
    return 0;
}
