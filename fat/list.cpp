// Directory listing: the names of one directory, tab-joined, in the order
// in which they were created.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dir_index.h"
#include "entry.h"
#include "util.h"

namespace {

// Walks the directory whose "." entry lies at dot_at and appends the
// names to joined. The first block holds MAX_ENTRY entries, every further
// block one fewer, exactly as entries are placed. A directory indexed for
// the "." len read is listed from its index, and a walk over one that may
// be indexed builds its index.
int join_names(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, std::string &joined) {
    // held alone: the index stands for the directory, "." entry and all
    if (const dir_index *ix = dir_index_sole(f_ctrl, dot_at); ix != nullptr) {
        joined.append(stored_name(ix->dot.name));
        for (const dir_slot &s : ix->slots) {
            joined.push_back('\t');
            joined.append(stored_name(s.e.name));
        }
        return 0;
    }
    dir_ahead ahead = dir_ahead_start(dot_at);
    dir_entry dot;
    if (dir_ahead_dot(dev, f_ctrl, &ahead, &dot) != 0) return ERBD;
    const uint32_t numero_entry = dot.len / ENTRY_SIZE;
    if (dot.index >= f_ctrl->b_sector.num_block) return ERFCD;

    // a "." len below 20 still lists the "." entry itself
    joined.append(stored_name(dot.name));
    if (const dir_index *ix = dir_index_for(f_ctrl, dot_at, dot); ix != nullptr) {
        for (const dir_slot &s : ix->slots) {
            joined.push_back('\t');
            joined.append(stored_name(s.e.name));
        }
        return 0;
    }

    dir_build build;
    const bool building = dir_index_may_build(f_ctrl, dot_at, dot);
    dir_walk w = dir_walk_start(dot.index);
    for (uint32_t i = 1; i < numero_entry; i++) {
        dir_entry e;
        int r = dir_walk_read(dev, f_ctrl, &w, &ahead, numero_entry - i, &e);
        if (r != 0) return r;
        if (e.name[0] == '\0') return ERBD;
        if (building) dir_build_note(&build, w, e, ahead.pos - ENTRY_SIZE);
        joined.push_back('\t');
        joined.append(stored_name(e.name));
    }
    if (building) dir_index_keep(f_ctrl, dot, &build, w, ahead.pos);
    return 0;
}

}  // namespace

int fat_ls(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, char **list) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || list == nullptr)
        return EBADARG;
    uint64_t dot_at = 0;
    int r = parsing(dev, f_ctrl, path, ACT_CD, &dot_at);
    if (r != 0) return r;

    std::string joined;
    try {
        r = join_names(dev, f_ctrl, dot_at, joined);
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;  // ESYS is reported with errno's reason
        return ESYS;
    }
    if (r != 0) return r;

    // the caller releases the listing with free
    char *list_tmp = static_cast<char *>(malloc(joined.size() + 1));
    if (list_tmp == nullptr) return ESYS;
    memcpy(list_tmp, joined.c_str(), joined.size() + 1);
    *list = list_tmp;
    return 0;
}
