// A lookup in one directory, from its index when one is kept, otherwise by
// a walk over its entries that may build the index on its way.
#include <cstring>

#include "dir_index.h"
#include "entry.h"
#include "lookup.h"

namespace {

bool known_action(Action azione) { return azione <= ACT_READ; }

// find over an index: 0 or a code as the walk gives it, with *at where the
// walk would put it; false in *done when the index turns out stale (a
// file's entry no longer reads as indexed), having dropped it, so that the
// walk decides.
//
// With the image held alone (sole), a file's entry is the one the index
// keeps, as this process last read or wrote it; otherwise it is read again.
int find_indexed(const fat_device *dev, fat_ctrl *f_ctrl, uint32_t first, dir_index *ix,
                 const dir_ahead *a, bool sole, const char *name, Action azione, uint64_t *at,
                 dir_walk *end, file_at *file, bool *done) {
    *done = true;
    switch (azione) {
    case ACT_CD: {
        const dir_slot *s = dir_index_lookup(f_ctrl, ix, name, SUB_ENTRY);
        if (s == nullptr) return ENSFD;
        if (s->e.index >= f_ctrl->b_sector.num_block) return ERFCD;
        *at = fat_block_offset(f_ctrl, s->e.index);
        return 0;
    }
    case ACT_MKDIR:
    case ACT_MKFILE: {
        const char kind = azione == ACT_MKDIR ? SUB_ENTRY : FILE_ENTRY;
        if (dir_index_lookup(f_ctrl, ix, name, kind) != nullptr) return EFDAE;
        *at = ix->end_at;
        if (end != nullptr) *end = dir_index_tail(*ix);
        return 0;
    }
    case ACT_WRITE:
    case ACT_READ:
        break;
    }
    const dir_slot *s = dir_index_lookup(f_ctrl, ix, name, FILE_ENTRY);
    if (s == nullptr) return ENSFD;
    const int32_t k = int32_t(s - ix->slots.data());
    if (sole) {
        *at = s->at;
        if (file != nullptr) *file = file_at{.e = s->e, .at = s->at, .dir_first = first, .slot = k};
        return 0;
    }
    // a file's first block and length change with every append: the entry
    // itself says them
    dir_entry e{};
    if (((a != nullptr && read_ahead_entry(*a, s->at, &e)) || read_entry(dev, s->at, &e)) &&
        e.attr == FILE_ENTRY && memcmp(e.name, s->e.name, sizeof e.name) == 0) {
        *at = s->at;
        if (file != nullptr) *file = file_at{.e = e, .at = s->at, .dir_first = first, .slot = k};
        return 0;
    }
    // a stale index goes, unless calls run side by side: then the walk
    // decides without it
    if (!f_ctrl->looking_only) dir_index_forget(f_ctrl, first);
    *done = false;
    return 0;
}

// find's walk over the directory whose "." entry dot lies at dot_at, ahead
// having read it.
//
// A walk that may build an index goes on past what it looks for, to the
// directory's end; what it found, and where, is kept aside. Damage met on
// that further way costs the index, never the result.
int find_walked(const fat_device *dev, fat_ctrl *f_ctrl, dir_ahead *a, uint64_t dot_at,
                const dir_entry &dot, const char *name, Action azione, uint64_t *at,
                dir_walk *end, file_at *file) {
    const uint32_t num_block = f_ctrl->b_sector.num_block;
    const uint32_t numero_entry = dot.len / ENTRY_SIZE;
    dir_build build;
    bool building = dir_index_may_build(f_ctrl, dot_at, dot);
    dir_walk w = dir_walk_start(dot.index);
    dir_entry e{};
    bool found = false;
    int early = 0;          // EFDAE, once the walk has met it
    dir_entry hit{};        // the entry found
    uint64_t hit_at = 0;    // where it lies
    int32_t hit_slot = -1;  // and its slot in the index the walk builds
    uint32_t k = 1;
    for (; k < numero_entry && (building || (!found && early == 0)); k++) {
        int r = dir_walk_read(dev, f_ctrl, &w, a, numero_entry - k, &e);
        if (r != 0) {
            if (!found && early == 0) return r;
            building = false;
            break;
        }
        const uint64_t e_at = a->pos - ENTRY_SIZE;
        if (building) dir_build_note(&build, w, e, e_at);
        if (found || early != 0 || !name_is(e, name)) continue;
        switch (azione) {
        case ACT_CD: found = e.attr == SUB_ENTRY; break;
        case ACT_MKDIR: if (e.attr == SUB_ENTRY) early = EFDAE; break;
        case ACT_MKFILE: if (e.attr == FILE_ENTRY) early = EFDAE; break;
        case ACT_WRITE:
        case ACT_READ: found = e.attr == FILE_ENTRY; break;
        }
        if (found) {
            hit = e;
            hit_at = e_at;
            hit_slot = int32_t(k - 1);
        }
    }
    const bool walked_all = k >= numero_entry;
    if (building && walked_all)
        dir_index_keep(f_ctrl, dot, &build, w, a->pos);
    if (early != 0) return early;

    switch (azione) {
    case ACT_CD:
        if (!found) return ENSFD;
        // a larger index would wrap the 32-bit offset into the FAT, where a
        // creation would then write
        if (hit.index >= num_block) return ERFCD;
        *at = fat_block_offset(f_ctrl, hit.index);
        return 0;
    case ACT_WRITE:
    case ACT_READ:
        if (!found) return ENSFD;
        *at = hit_at;
        if (file != nullptr)
            *file = file_at{.e = hit, .at = hit_at, .dir_first = dot.index, .slot = hit_slot};
        return 0;
    case ACT_MKDIR:
    case ACT_MKFILE:
        break;
    }
    // the walk went to the directory's end
    *at = a->pos;
    if (end != nullptr) *end = w;
    return 0;
}

}  // namespace

int find(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dir_at, const char *name,
         Action azione, uint64_t *at, dir_walk *end, file_at *file) {
    if (dev == nullptr || f_ctrl == nullptr || name == nullptr) return EBADARG;
    if (!known_action(azione)) return EBADARG;
    uint64_t here = dir_at;
    if (at == nullptr) at = &here;
    if (azione == ACT_CD && strcmp(name, "/") == 0) {
        *at = dir_at;
        return 0;
    }

    // held alone: the index stands for the directory, "." entry and all
    if (dir_index *ix = dir_index_sole(f_ctrl, dir_at); ix != nullptr) {
        if (azione == ACT_CD && name_is(ix->dot, name) && ix->dot.attr == SUB_ENTRY) {
            *at = dir_at;
            return 0;
        }
        bool done = false;
        int r = find_indexed(dev, f_ctrl, ix->dot.index, ix, nullptr, true, name, azione, at,
                             end, file, &done);
        if (done) return r;
    }

    const uint32_t num_block = f_ctrl->b_sector.num_block;
    dir_ahead ahead = dir_ahead_start(dir_at);
    dir_entry dot{};
    if (dir_ahead_dot(dev, f_ctrl, &ahead, &dot) != 0) return ERBD;
    if (dot.index >= num_block) return ERFCD;
    if (azione == ACT_CD && name_is(dot, name) && dot.attr == SUB_ENTRY) {
        *at = dir_at;
        return 0;
    }

    if (dir_index *ix = dir_index_for(f_ctrl, dir_at, dot); ix != nullptr) {
        bool done = false;
        int r = find_indexed(dev, f_ctrl, dot.index, ix, &ahead, false, name, azione, at, end,
                             file, &done);
        if (done) return r;
    }
    return find_walked(dev, f_ctrl, &ahead, dir_at, dot, name, azione, at, end, file);
}
