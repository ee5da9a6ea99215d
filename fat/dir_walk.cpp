// The walk over a directory's entries, block by block along its chain.
#include "dir_walk.h"

#include <algorithm>
#include <cstring>

#include "entry.h"

namespace {

// The bytes from a->pos on that hold the left entries still counted, as far
// as the chain goes on to blocks further on in the image and DIR_AHEAD
// allows: up to the end of the last of them that fits. Blocks of other
// chains in between are read too; a chain that turns back ends the span.
uint32_t ahead_span(const fat_ctrl *f_ctrl, const dir_walk &w, const dir_ahead &a,
                    uint32_t left) {
    const uint32_t per_block = MAX_ENTRY(f_ctrl->b_sector.block_size);
    uint32_t here = std::min(left, per_block - w.j + 1);
    uint64_t span = uint64_t{here} * ENTRY_SIZE;
    left -= here;
    for (uint32_t block = w.block; left > 0;) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, block, &next) != 0 || next <= block) break;
        const uint64_t start = uint64_t(fat_block_offset(f_ctrl, next)) - a.pos;
        if (start + ENTRY_SIZE > DIR_AHEAD) break;
        // a further block holds one entry fewer than the first
        here = std::min({left, per_block - 1, uint32_t((DIR_AHEAD - start) / ENTRY_SIZE)});
        span = start + uint64_t{here} * ENTRY_SIZE;
        left -= here;
        block = next;
    }
    return uint32_t(std::min<uint64_t>(span, DIR_AHEAD));
}

// Reads the entry at a->pos alone, as a walk without reading ahead does.
int read_alone(const fat_device *dev, dir_ahead *a, dir_entry *e) {
    if (!read_entry(dev, a->pos, e)) return ERBD;
    a->pos += ENTRY_SIZE;
    return 0;
}

// The entry at a->pos, with span bytes from there read ahead. A read that
// comes up short gives way to reading each entry alone: a fault further on
// must not cost the entries before it.
int read_ahead(const fat_device *dev, dir_ahead *a, uint32_t span, dir_entry *e) {
    if (span <= ENTRY_SIZE) return read_alone(dev, a, e);
    if (device_read(dev, a->bytes, span, a->pos)) {
        a->at = a->pos;
        a->have = span;
        memcpy(e, a->bytes, ENTRY_SIZE);
        a->pos += ENTRY_SIZE;
        return 0;
    }
    a->have = 0;
    a->one_by_one = true;
    return read_alone(dev, a, e);
}

}  // namespace

dir_walk dir_walk_start(uint32_t first) {
    return dir_walk{.block = first, .j = 1, .blocks = 1};
}

int dir_walk_step(const fat_ctrl *f_ctrl, dir_walk *w, uint64_t *pos) {
    if (w->j == MAX_ENTRY(f_ctrl->b_sector.block_size)) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, w->block, &next) != 0) return ERFCD;
        // a chain longer than the volume has blocks runs in a circle
        if (++w->blocks > f_ctrl->b_sector.num_block) return ERFCD;
        w->block = next;
        // not 0: this is what gives every further block one entry fewer
        w->j = 1;
        *pos = fat_block_offset(f_ctrl, next);
    }
    w->j++;
    return 0;
}

dir_ahead dir_ahead_start(uint64_t dot_at) {
    dir_ahead a;
    a.pos = dot_at;
    return a;
}

int dir_ahead_dot(const fat_device *dev, const fat_ctrl *f_ctrl, dir_ahead *a, dir_entry *dot) {
    // how many entries the directory has is still unknown: the rest of its
    // first block, up to DIR_FIRST bytes, is a guess that costs nothing
    // more than bytes
    const uint32_t span =
        std::min(MAX_ENTRY(f_ctrl->b_sector.block_size) * ENTRY_SIZE, DIR_FIRST);
    return read_ahead(dev, a, span, dot);
}

int dir_walk_read(const fat_device *dev, const fat_ctrl *f_ctrl, dir_walk *w, dir_ahead *a,
                  uint32_t left, dir_entry *e) {
    int r = dir_walk_step(f_ctrl, w, &a->pos);
    if (r != 0) return r;
    if (a->one_by_one) return read_alone(dev, a, e);
    if (read_ahead_entry(*a, a->pos, e)) {
        a->pos += ENTRY_SIZE;
        return 0;
    }
    return read_ahead(dev, a, ahead_span(f_ctrl, *w, *a, left), e);
}

bool read_ahead_entry(const dir_ahead &a, uint64_t at, dir_entry *e) {
    if (a.one_by_one || at < a.at || at + ENTRY_SIZE > a.at + a.have) return false;
    memcpy(e, a.bytes + (at - a.at), ENTRY_SIZE);
    return true;
}
