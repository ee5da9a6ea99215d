// Looking into volume images from tests: building them with the library,
// mounting them, and reading their records straight from the bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fat.h"

// Formats a new image file (created or emptied) through its descriptor, as
// dvol_create does: fat_format's result, or ESYS when the file cannot be
// opened.
int format_file(const std::string &path, int block_size, uint32_t num_block);
// Formats a new image file; false (with a test failure) when that fails.
bool make_image(const std::string &path, int block_size, uint32_t num_block);

// An image opened for reading and writing, as the server opens it (its
// descriptor, through the device), and mounted; closed and released on
// scope exit.
struct Mounted {
    fat_device dev{};
    const fat_device *fs = &dev;  // what the operations take
    fat_ctrl ctrl{};
    int result = EBADARG;  // what mount_fat returned
    explicit Mounted(const std::string &path);
    ~Mounted();
    Mounted(const Mounted &) = delete;
    Mounted &operator=(const Mounted &) = delete;
    bool ok() const { return result == 0; }
};

// Readers over the raw bytes of an image (as read_file returns them).
boot_sector header_at(const std::string &img);
uint32_t fat_entry_at(const std::string &img, uint32_t i);
dir_entry entry_at(const std::string &img, uint64_t offset);
uint32_t blk_base_of(const std::string &img);
uint64_t block_at(const std::string &img, uint32_t block);  // offset of a block
// The chain that starts at first, following FAT links until end of chain
// (at most num_block steps).
std::vector<uint32_t> chain_of(const std::string &img, uint32_t first);
// Entry k of the directory whose first block is first (the block rule:
// MAX_ENTRY in the first block, one fewer in each further block).
dir_entry dir_entry_of(const std::string &img, uint32_t first, uint32_t k);

// Raw writers for damaging an image on purpose.
void put_u32(std::string &img, uint64_t offset, uint32_t value);
void put_entry(std::string &img, uint64_t offset, const dir_entry &e);
dir_entry make_entry(const char *name, char attr, uint32_t index, uint32_t len);
