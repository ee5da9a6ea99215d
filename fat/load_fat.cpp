#include <cstdlib>

#include "fat.h"

namespace {

bool sound_header(const boot_sector &h) {
    const int b = h.block_size;
    if (b != 128 && b != 1024 && b != 2048 && b != 4096) return false;
    return image_size(b, h.num_block) <= (uint64_t{1} << 32);
}

}  // namespace

int mount_fat(FILE *fs, fat_ctrl *f_ctrl) {
    if (fs == nullptr || f_ctrl == nullptr) return EBADARG;
    if (fread(&f_ctrl->b_sector, sizeof f_ctrl->b_sector, 1, fs) != 1) {
        dvolerror(ERFCD);
        return ERFCD;
    }
    // a block size the formatter never writes, or an image past 2^32 bytes,
    // would wrap offsets or lay entries across blocks: refuse it here
    if (!sound_header(f_ctrl->b_sector)) {
        dvolerror(ERFCD);
        return ERFCD;
    }
    const uint32_t n = f_ctrl->b_sector.num_block;
    f_ctrl->fat_ptr = static_cast<uint32_t *>(calloc(n ? n : 1, sizeof(uint32_t)));
    if (f_ctrl->fat_ptr == nullptr) {
        dvolerror(ESYS);
        return ESYS;
    }
    if (n == 0 || fread(f_ctrl->fat_ptr, sizeof(uint32_t), n, fs) != n) {
        dvolerror(ERFCD);
        free(f_ctrl->fat_ptr);
        f_ctrl->fat_ptr = nullptr;
        return ERFCD;
    }
    f_ctrl->blk_base = (n + 3) * 4;
    return 0;
}
