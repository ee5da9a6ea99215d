/*
 * Puts an image in vol.img, mounts it, and reads its structures back from the file's bytes, so
 * tests can compare disk with mounted state. The file must exist before Mounted opens it. Members
 * are destroyed in reverse order, so m goes before dir removes the folder.
 */
#include "volume.h"

#include <gtest/gtest.h>

#include <cstring>

Volume::Volume(int block_size, uint32_t num_block) : path(dir.file("vol.img")) {
    make_image(path, block_size, num_block);
    m = std::make_unique<Mounted>(path);
    EXPECT_TRUE(m->ok()) << "mount_fat gave " << m->result;
}

Volume::Volume(const std::string &image) : path(dir.file("vol.img")) {
    write_file(path, image);
    m = std::make_unique<Mounted>(path);
    EXPECT_TRUE(m->ok()) << "mount_fat gave " << m->result;
}

std::string fresh_image(int block_size, uint32_t num_block) {
    Volume v(block_size, num_block);
    return v.bytes();
}

std::string Volume::bytes() const {
    return read_file(path);
}

bool Volume::fat_on_disk() const {
    const std::string img = bytes();
    for (uint32_t i = 0; i < m->ctrl.b_sector.num_block; i++)
        if (m->ctrl.fat_ptr[i] != fat_entry_at(img, i)) return false;
    return true;
}

dir_entry root_file(const std::string &img, const char *name) {
    const dir_entry dot = entry_at(img, blk_base_of(img));
    // The dot entry's len is the directory's size in bytes, which bounds the search; entries 0 and
    // 1 are skipped.
    for (uint32_t k = 2; k < dot.len / ENTRY_SIZE; k++) {
        dir_entry e = dir_entry_of(img, 0, k);
        if (e.attr == FILE_ENTRY && strcmp(e.name, name) == 0) return e;
    }
    ADD_FAILURE() << "no file " << name << " in the root";
    return dir_entry{};
}

std::string file_content(const std::string &img, const dir_entry &file) {
    const uint32_t block_size = header_at(img).block_size;
    std::string out;
    if (file.len == 0) return out;
    for (uint32_t b : chain_of(img, file.index)) {
        // The last block may be partly used: with 128-byte blocks, a len of 200 takes 128 bytes,
        // then 72.
        const size_t n = std::min<size_t>(block_size, file.len - out.size());
        out.append(img, block_at(img, b), n);
        if (out.size() == file.len) break;
    }
    return out;
}
