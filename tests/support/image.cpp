/*
 * Builds and mounts volume images through the library, then reads them as plain strings without
 * its operations. Offsets build on each other: the header gives the counts, the block helpers turn
 * them into positions, chain_of follows the FAT, and dir_entry_of joins all of these to reach one
 * entry. A read past the end is a test failure that yields zeros, while the raw writers grow the
 * string instead.
 */
#include "image.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "le32.h"

int format_file(const std::string &path, int block_size, uint32_t num_block) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return ESYS;
    const fat_device dev = fat_device_fd(fd);
    const int r = fat_format(&dev, block_size, num_block);
    close(fd);
    return r;
}

bool make_image(const std::string &path, int block_size, uint32_t num_block) {
    const int r = format_file(path, block_size, num_block);
    if (r != 0) ADD_FAILURE() << "fat_format gave " << r << " for " << path;
    return r == 0;
}

Mounted::Mounted(const std::string &path) {
    const int fd = fat_image_open(path.c_str());
    // result keeps its initial EBADARG, so ok() is false and the destructor skips the unmount.
    if (fd < 0) return;
    dev = fat_device_fd(fd);
    result = mount_fat(fs, &ctrl);
}

Mounted::~Mounted() {
    if (result == 0) fat_unmount(&ctrl);
    if (dev.fd >= 0) close(dev.fd);
}

boot_sector header_at(const std::string &img) {
    boot_sector h{};
    if (img.size() >= sizeof h) memcpy(&h, img.data(), sizeof h);
    else ADD_FAILURE() << "image shorter than its header";
    return h;
}

uint32_t fat_entry_at(const std::string &img, uint32_t i) {
    return le32_at(img, HEADER_SIZE + size_t{i} * 4);
}

dir_entry entry_at(const std::string &img, uint64_t offset) {
    dir_entry e{};
    if (offset + sizeof e <= img.size()) memcpy(&e, img.data() + offset, sizeof e);
    else ADD_FAILURE() << "entry at " << offset << " past the image";
    return e;
}

uint32_t blk_base_of(const std::string &img) {
    return HEADER_SIZE + 4 * header_at(img).num_block;
}

uint64_t block_at(const std::string &img, uint32_t block) {
    // Widened before multiplying: block 1048576 of 4096 bytes starts 4 GiB in, which 32 bits would
    // wrap to 0.
    return blk_base_of(img) + uint64_t{block} * uint32_t(header_at(img).block_size);
}

std::vector<uint32_t> chain_of(const std::string &img, uint32_t first) {
    const uint32_t n = header_at(img).num_block;
    std::vector<uint32_t> chain;
    uint32_t b = first;
    // A FAT that loops still ends, after n + 1 blocks, one more than a sound chain can hold.
    while (b < n && chain.size() <= n) {
        chain.push_back(b);
        uint32_t next = fat_entry_at(img, b);
        if (next == FAT_EOC || next == FAT_FREE) break;
        b = next;
    }
    return chain;
}

dir_entry dir_entry_of(const std::string &img, uint32_t first, uint32_t k) {
    const uint32_t per_first = MAX_ENTRY(header_at(img).block_size);
    uint32_t nth_block = 0, pos = k;
    // Further blocks hold one entry fewer, counted from their first slot. Were per_first 4, entry
    // 6 would be block 1, slot 2, and entry 7 block 2, slot 0.
    if (k >= per_first) {
        nth_block = 1 + (k - per_first) / (per_first - 1);
        pos = (k - per_first) % (per_first - 1);
    }
    std::vector<uint32_t> chain = chain_of(img, first);
    if (nth_block >= chain.size()) {
        ADD_FAILURE() << "entry " << k << " lies past the directory's chain";
        return dir_entry{};
    }
    return entry_at(img, block_at(img, chain[nth_block]) + uint64_t{pos} * ENTRY_SIZE);
}

void put_u32(std::string &img, uint64_t offset, uint32_t value) {
    if (offset + 4 > img.size()) img.resize(offset + 4);
    img.replace(offset, 4, le32(value));
}

void put_entry(std::string &img, uint64_t offset, const dir_entry &e) {
    if (offset + sizeof e > img.size()) img.resize(offset + sizeof e);
    memcpy(img.data() + offset, &e, sizeof e);
}

dir_entry make_entry(const char *name, char attr, uint32_t index, uint32_t len) {
    dir_entry e{};
    e.used = DIR_ENTRY_BUSY;
    // The record starts zeroed and its last name byte is never written, so an overlong name is cut
    // but stays terminated.
    strncpy(e.name, name, sizeof e.name - 1);
    e.attr = attr;
    e.index = index;
    e.len = len;
    return e;
}
