/*
 * Formats an image or writes given bytes to a file, mounts it, and lets tests compare the mounted
 * state with the bytes on disk.
 */
#include "volume.h"

#include <gtest/gtest.h>

Volume::Volume(int block_size, uint32_t num_block) : path(tmp.file("v.img")) {
    make_image(path, block_size, num_block);
    m = std::make_unique<Mounted>(path);
    EXPECT_TRUE(m->ok());
}

Volume::Volume(const std::string &bytes) : path(tmp.file("v.img")) {
    write_file(path, bytes);
    m = std::make_unique<Mounted>(path);
    EXPECT_TRUE(m->ok());
}

std::string Volume::disk() const {
    // Without the flush, writes still in the stream's buffer would be missing from what read_file
    // sees.
    fflush(m->fs);
    return read_file(path);
}

bool Volume::copy_is_disk() const {
    const std::string img = disk();
    for (uint32_t i = 0; i < m->ctrl.b_sector.num_block; i++)
        if (m->ctrl.fat_ptr[i] != fat_entry_at(img, i)) return false;
    return true;
}

std::string fresh_image(int block_size, uint32_t num_block) {
    Volume v(block_size, num_block);
    return v.disk();
}
