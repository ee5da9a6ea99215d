// The free space of a volume, counted from the FAT copy.
//
// A count kept in step with every block taken would make this constant;
// the pass is kept while it stays this cheap (it reads 4 bytes a block,
// about 4 MiB for a million blocks), since statfs is its only frequent
// caller.
#include <algorithm>

#include "fat.h"

uint32_t fat_free_blocks(const fat_ctrl *f_ctrl) {
    const uint32_t n = f_ctrl->b_sector.num_block;
    if (n < 2 || f_ctrl->fat_ptr == nullptr) return 0;
    // block 0 is the root's whatever the FAT says: never free to take
    const uint32_t *fat = f_ctrl->fat_ptr;
    return static_cast<uint32_t>(std::count(fat + 1, fat + n, FAT_FREE));
}
