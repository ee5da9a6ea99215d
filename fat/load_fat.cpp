// Mounting: the header and the FAT of an image read into a control record,
// and their release.
#include <cstdlib>

#include "fat.h"

namespace {

int refuse(int err) {
    dvolerror(err);
    return err;
}

// Drops what the record remembers beside its copy: pending changes, free_from,
// chain spots and directory indexes. A new epoch: spots that readers keep
// of their own (fat_read_own) from before go with the record's.
void forget_remembered(fat_ctrl *f_ctrl) {
    f_ctrl->pending = fat_changes{};
    f_ctrl->free_from = 0;
    const uint32_t epoch = f_ctrl->chains.epoch + 1;
    f_ctrl->chains = chain_spots{};
    f_ctrl->chains.epoch = epoch;
    f_ctrl->dirs = dir_indexes{};
}

}  // namespace

int mount_fat(const fat_device *dev, fat_ctrl *f_ctrl) {
    if (dev == nullptr || f_ctrl == nullptr) return EBADARG;
    boot_sector &h = f_ctrl->b_sector;
    if (!device_read(dev, &h, sizeof h, 0)) return refuse(ERFCD);
    // a block size the formatter never writes, or an image past 2^32 bytes,
    // would wrap offsets, lay entries across blocks or walk without end:
    // such a header is as unreadable as a short one
    if (!block_size_allowed(h.block_size) || !image_fits(h.block_size, h.num_block))
        return refuse(ERFCD);
    const uint32_t n = h.num_block;
    // one entry at least, so that a zero count fails as an unreadable FAT
    // rather than as an allocation
    f_ctrl->fat_ptr = static_cast<uint32_t *>(calloc(n ? n : 1, sizeof(uint32_t)));
    if (f_ctrl->fat_ptr == nullptr) return refuse(ESYS);
    if (n == 0 || !device_read(dev, f_ctrl->fat_ptr, size_t{n} * sizeof(uint32_t), HEADER_SIZE)) {
        free(f_ctrl->fat_ptr);
        f_ctrl->fat_ptr = nullptr;
        return refuse(ERFCD);
    }
    // below 2^32: the image fits, so its FAT does
    f_ctrl->blk_base = static_cast<uint32_t>(blk_base_for(n));
    forget_remembered(f_ctrl);
    return 0;
}

void fat_unmount(fat_ctrl *f_ctrl) {
    if (f_ctrl == nullptr || f_ctrl->fat_ptr == nullptr) return;
    free(f_ctrl->fat_ptr);
    f_ctrl->fat_ptr = nullptr;
    forget_remembered(f_ctrl);
}
