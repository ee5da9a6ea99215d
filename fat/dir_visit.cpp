// A directory answered from its index, else walked, the walk kept as its
// index.
#include "dir_visit.h"

#include "entry.h"

namespace {

// The walk over the entries after ".", ahead having read the "." entry
// dot at dot_at. A walk that may build an index goes on past what the
// visitor wants, to the directory's end; damage met on that further way
// costs the index, never the result.
int walk(const fat_device *dev, fat_ctrl *f_ctrl, dir_ahead *a, uint64_t dot_at,
         const dir_entry &dot, dir_visitor *v) {
    const uint32_t numero_entry = dot.len / ENTRY_SIZE;
    dir_build build;
    bool building = dir_index_may_build(f_ctrl, dot_at, dot);
    dir_walk w = dir_walk_start(dot.index);
    bool enough = false;
    uint32_t k = 1;
    for (; k < numero_entry && (building || !enough); k++) {
        dir_entry e{};
        const int r = dir_walk_read(dev, f_ctrl, &w, a, numero_entry - k, &e);
        if (r != 0) {
            if (!enough) return r;
            building = false;
            break;
        }
        const uint64_t e_at = a->pos - ENTRY_SIZE;
        if (building) dir_build_note(&build, w, e, e_at);
        if (enough) continue;
        const int said = v->on_entry(e, e_at, int32_t(k - 1));
        if (said < 0) return said;
        enough = said == DIR_ENOUGH;
    }
    if (building && k >= numero_entry) dir_index_keep(f_ctrl, dot, &build, w, a->pos);
    v->on_walked(w, a->pos);
    return 0;
}

}  // namespace

int dir_visit(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, dir_visitor *v) {
    // held alone: the index stands for the directory, "." entry and all
    if (dir_index *ix = dir_index_sole(f_ctrl, dot_at); ix != nullptr) {
        const int said = v->on_dot(ix->dot);
        if (said != 0) return said < 0 ? said : 0;
        bool answered = false;
        const int r = v->on_index(ix, nullptr, true, &answered);
        if (r != 0 || answered) return r;
    }

    dir_ahead ahead = dir_ahead_start(dot_at);
    dir_entry dot{};
    if (dir_ahead_dot(dev, f_ctrl, &ahead, &dot) != 0) return ERBD;
    if (dot.index >= f_ctrl->b_sector.num_block) return ERFCD;
    const int said = v->on_dot(dot);
    if (said != 0) return said < 0 ? said : 0;

    if (dir_index *ix = dir_index_for(f_ctrl, dot_at, dot); ix != nullptr) {
        bool answered = false;
        const int r = v->on_index(ix, &ahead, false, &answered);
        if (r != 0 || answered) return r;
    }
    return walk(dev, f_ctrl, &ahead, dot_at, dot, v);
}

int dir_entry_count(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, uint32_t *count) {
    if (const dir_index *ix = dir_index_sole(f_ctrl, dot_at); ix != nullptr) {
        *count = ix->dot.len / ENTRY_SIZE;
        return 0;
    }
    dir_entry dot;
    if (!read_entry(dev, dot_at, &dot)) return ERBD;
    *count = dot.len / ENTRY_SIZE;
    return 0;
}
