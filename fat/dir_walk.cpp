// The walk over a directory's entries, block by block along its chain.
#include "dir_walk.h"

#include <algorithm>
#include <cstring>

#include "entry.h"
#include "stream.h"

namespace {

// The walk's next entry by the block rule, with no move of the stream: the
// block and count in w, its image offset in a->pos.
int step(const fat_ctrl *f_ctrl, dir_walk *w, dir_ahead *a) {
    if (w->j == MAX_ENTRY(f_ctrl->b_sector.block_size)) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, w->block, &next) != 0) return ERFCD;
        // a chain longer than the volume has blocks runs in a circle
        if (++w->blocks > f_ctrl->b_sector.num_block) return ERFCD;
        w->block = next;
        w->j = 1;
        a->pos = long(block_offset(f_ctrl, next));
    }
    w->j++;
    return 0;
}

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
        const uint64_t start = uint64_t(block_offset(f_ctrl, next)) - uint64_t(a.pos);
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
int read_alone(FILE *fs, dir_ahead *a, dir_entry *e) {
    if (!seek_image(fs, a->pos)) return ERBD;
    if (!read_entry(fs, e)) return ERBD;
    a->pos += ENTRY_SIZE;
    return 0;
}

// The entry at a->pos, with span bytes from there read ahead. A read that
// comes up short leaves the stream's error state as it was and gives way
// to reading each entry alone: a fault further on must not cost the
// entries before it.
int read_ahead(FILE *fs, dir_ahead *a, uint32_t span, dir_entry *e) {
    if (span <= ENTRY_SIZE) return read_alone(fs, a, e);
    const bool had_error = ferror(fs) != 0;
    if (!seek_image(fs, a->pos)) return ERBD;
    if (fread(a->bytes, 1, span, fs) == span) {
        a->at = a->pos;
        a->have = span;
        memcpy(e, a->bytes, ENTRY_SIZE);
        a->pos += ENTRY_SIZE;
        return 0;
    }
    a->have = 0;
    a->one_by_one = true;
    if (!had_error) clearerr(fs);
    return read_alone(fs, a, e);
}

}  // namespace

dir_walk dir_walk_start(uint32_t first) {
    return dir_walk{.block = first, .j = 1, .blocks = 1};
}

int dir_walk_next(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w) {
    if (w->j == MAX_ENTRY(f_ctrl->b_sector.block_size)) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, w->block, &next) != 0) return ERFCD;
        // a chain longer than the volume has blocks runs in a circle
        if (++w->blocks > f_ctrl->b_sector.num_block) return ERFCD;
        if (!seek_image(fs, block_offset(f_ctrl, next))) return ERBD;
        w->block = next;
        // not 0: this is what gives every further block one entry fewer
        w->j = 1;
    }
    w->j++;
    return 0;
}

dir_ahead dir_ahead_start(FILE *fs) {
    dir_ahead a;
    a.pos = ftell(fs);
    return a;
}

int dir_ahead_dot(FILE *fs, const fat_ctrl *f_ctrl, dir_ahead *a, dir_entry *dot) {
    if (a->pos < 0) return read_entry(fs, dot) ? 0 : ERBD;
    // how many entries the directory has is still unknown: the rest of its
    // first block, up to DIR_FIRST bytes, is a guess that costs nothing
    // more than bytes
    const uint32_t span =
        std::min(MAX_ENTRY(f_ctrl->b_sector.block_size) * ENTRY_SIZE, DIR_FIRST);
    return read_ahead(fs, a, span, dot);
}

int dir_walk_read(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w, dir_ahead *a,
                  uint32_t left, dir_entry *e) {
    if (a->pos < 0) {
        // where the walk stands is unknown: each entry where the stream is
        int r = dir_walk_next(fs, f_ctrl, w);
        if (r != 0) return r;
        return read_entry(fs, e) ? 0 : ERBD;
    }
    int r = step(f_ctrl, w, a);
    if (r != 0) return r;
    if (a->one_by_one) return read_alone(fs, a, e);
    if (a->pos >= a->at && a->pos + long(ENTRY_SIZE) <= a->at + long(a->have)) {
        memcpy(e, a->bytes + (a->pos - a->at), ENTRY_SIZE);
        a->pos += ENTRY_SIZE;
        return 0;
    }
    return read_ahead(fs, a, ahead_span(f_ctrl, *w, *a, left), e);
}

bool read_ahead_entry(const dir_ahead &a, long at, dir_entry *e) {
    if (a.pos < 0 || a.one_by_one || at < a.at || at + long(ENTRY_SIZE) > a.at + long(a.have))
        return false;
    memcpy(e, a.bytes + (at - a.at), ENTRY_SIZE);
    return true;
}

bool dir_ahead_settle(FILE *fs, const dir_ahead *a) {
    return a->pos < 0 || seek_image(fs, a->pos);
}

long dir_ahead_end(FILE *fs, const dir_ahead *a) {
    return a->pos >= 0 ? a->pos : ftell(fs);
}
