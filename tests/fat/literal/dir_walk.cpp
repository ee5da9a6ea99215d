// The walk over a directory's entries, block by block along its chain.
#include "parts.h"

namespace literal {

dir_walk dir_walk_start(uint32_t first) {
    return dir_walk{.block = first, .j = 1, .blocks = 1};
}

int dir_walk_next(FILE *fs, const fat_ctrl *f_ctrl, dir_walk *w) {
    if (w->j == MAX_ENTRY(f_ctrl->b_sector.block_size)) {
        uint32_t next = 0;
        if (fat_next(f_ctrl, w->block, &next) != 0) return ERFCD;
        // a chain longer than the volume has blocks runs in a circle
        if (++w->blocks > f_ctrl->b_sector.num_block) return ERFCD;
        if (fseek(fs, block_offset(f_ctrl, next), SEEK_SET) != 0) return ERBD;
        w->block = next;
        // not 0: this is what gives every further block one entry fewer
        w->j = 1;
    }
    w->j++;
    return 0;
}

}  // namespace literal
