// The one way through a directory: from its index when one stands for it
// (dir_index.h), otherwise by a walk over its entries (dir_walk.h) that
// keeps what it walked as the directory's index, when it may. A lookup, a
// listing, a listing with kinds and a stat all go through it, so that the
// index answers for each of them alike.
#pragma once

#include <cstdint>

#include "dir_index.h"

// Returned by a visitor's calls: what it was after is found, so the walk
// need not go on (it still goes to the directory's end when it is building
// the index). Any negative value is a result code that ends the visit.
constexpr int DIR_ENOUGH = 1;

// What a visit hands the directory to, in this order: on_dot, then
// on_index when an index stands for the directory, otherwise (or when
// on_index finds it stale) on_entry for each entry after "." and on_walked
// once the walk is over.
class dir_visitor {
public:
    // The "." entry, as the index keeps it or as read: 0 to go on,
    // DIR_ENOUGH when it answers, or a result code.
    virtual int on_dot(const dir_entry &dot) = 0;
    // The directory's index; a is what the walk has read ahead (the "."
    // entry's block), null when the image is held alone (sole) and the
    // index stands for the directory unread. 0 with *answered when the
    // index answered, false when it turned out stale and the walk decides;
    // or a result code.
    virtual int on_index(dir_index *ix, const dir_ahead *a, bool sole, bool *answered) = 0;
    // Entry slot (0 for the first after ".") of the walk, e, lying at at:
    // 0 to go on, DIR_ENOUGH once what the visit wants is found, or a
    // result code.
    virtual int on_entry(const dir_entry &e, uint64_t at, int32_t slot) = 0;
    // The walk ended at w, its next entry's slot being at end_at: the end
    // of the directory unless the visitor had enough before.
    // a visitor that needs nothing of the walk's end leaves this as it is
    virtual void on_walked(const dir_walk &, uint64_t) {}

protected:
    ~dir_visitor() = default;
};

// Visits the directory whose "." entry lies at dot_at: 0, a visitor's
// code, ERBD when the "." entry cannot be read, ERFCD when it names a
// block past the volume, or a code of the walk (dir_walk_read) met before
// the visitor had enough; damage met after that costs the index, never
// the result. Reads exactly what the index leaves unknown: nothing when
// the image is held alone and the index stands for the directory, the "."
// entry's block when an index stands for its len, the walk otherwise.
int dir_visit(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, dir_visitor *v);

// The entry count ("." and ".." included) of the directory whose "." entry
// lies at dot_at: its index's when the image is held alone and one is
// kept, otherwise the "." entry's own, read (a parent's entry for a
// directory always says 40, whatever it holds). 0, or ERBD.
int dir_entry_count(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t dot_at, uint32_t *count);
