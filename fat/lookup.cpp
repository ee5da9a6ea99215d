// A lookup in one directory, as a visit of it (dir_visit.h): from its index
// when one is kept, otherwise by a walk over its entries that may build the
// index on its way.
#include <cstring>

#include "dir_visit.h"
#include "entry.h"
#include "lookup.h"

namespace {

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

// find as a visit of the directory: what the walk meets, against what the
// action wants.
class finder final : public dir_visitor {
public:
    finder(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dir_at, const char *name,
           Action azione, uint64_t *at, dir_walk *end, file_at *file)
        : dev_(dev), f_ctrl_(f_ctrl), dir_at_(dir_at), name_(name), azione_(azione), at_(at),
          end_(end), file_(file) {}

    int on_dot(const dir_entry &dot) override {
        first_ = dot.index;
        if (azione_ != ACT_CD || !name_is(dot, name_) || dot.attr != SUB_ENTRY) return 0;
        *at_ = dir_at_;
        return DIR_ENOUGH;
    }

    int on_index(dir_index *ix, const dir_ahead *a, bool sole, bool *answered) override {
        return find_indexed(dev_, f_ctrl_, first_, ix, a, sole, name_, azione_, at_, end_, file_,
                            answered);
    }

    int on_entry(const dir_entry &e, uint64_t e_at, int32_t slot) override {
        if (!name_is(e, name_)) return 0;
        switch (azione_) {
        case ACT_CD: found_ = e.attr == SUB_ENTRY; break;
        case ACT_MKDIR: if (e.attr == SUB_ENTRY) early_ = EFDAE; break;
        case ACT_MKFILE: if (e.attr == FILE_ENTRY) early_ = EFDAE; break;
        case ACT_WRITE:
        case ACT_READ: found_ = e.attr == FILE_ENTRY; break;
        }
        if (found_) hit_ = file_at{.e = e, .at = e_at, .dir_first = first_, .slot = slot};
        return found_ || early_ != 0 ? DIR_ENOUGH : 0;
    }

    void on_walked(const dir_walk &w, uint64_t end_at) override {
        walked_ = true;
        tail_ = w;
        end_at_ = end_at;
    }

    // What the walk found, once it is over.
    int walked() const {
        if (early_ != 0) return early_;
        switch (azione_) {
        case ACT_CD:
            if (!found_) return ENSFD;
            // a larger index would wrap the 32-bit offset into the FAT, where
            // a creation would then write
            if (hit_.e.index >= f_ctrl_->b_sector.num_block) return ERFCD;
            *at_ = fat_block_offset(f_ctrl_, hit_.e.index);
            return 0;
        case ACT_WRITE:
        case ACT_READ:
            if (!found_) return ENSFD;
            *at_ = hit_.at;
            if (file_ != nullptr) *file_ = hit_;
            return 0;
        case ACT_MKDIR:
        case ACT_MKFILE:
            break;
        }
        // the walk went to the directory's end
        *at_ = end_at_;
        if (end_ != nullptr) *end_ = tail_;
        return 0;
    }

    bool has_walked() const { return walked_; }

private:
    const fat_device *dev_;
    fat_ctrl *f_ctrl_;
    uint64_t dir_at_;
    const char *name_;
    Action azione_;
    uint64_t *at_;
    dir_walk *end_;
    file_at *file_;
    uint32_t first_ = 0;   // the directory's first block, as its "." entry says
    bool found_ = false;
    int early_ = 0;        // EFDAE, once the walk has met it
    file_at hit_{};        // the entry found, where it lies and its slot
    bool walked_ = false;
    dir_walk tail_{};      // where the walk ended
    uint64_t end_at_ = 0;
};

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
    finder f(dev, f_ctrl, dir_at, name, azione, at, end, file);
    const int r = dir_visit(dev, f_ctrl, dir_at, &f);
    if (r != 0 || !f.has_walked()) return r;
    return f.walked();
}
