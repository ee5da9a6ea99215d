// A volume for one test: a fresh image in its own temporary folder,
// mounted, with readers over its bytes as they stand on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image.h"
#include "tempdir.h"

struct Volume {
    TempDir dir;
    std::string path;
    std::unique_ptr<Mounted> m;

    // Formats and mounts; test failures when either fails.
    Volume(int block_size, uint32_t num_block);
    // Mounts an image of exactly these bytes (a damaged one, say).
    explicit Volume(const std::string &image);
    // Unmounts, lets damage be applied to the bytes, and mounts again.
    template <typename Damage> void damage(Damage change) {
        m.reset();
        std::string img = read_file(path);
        change(img);
        write_file(path, img);
        m = std::make_unique<Mounted>(path);
    }
    const fat_device *fs() const { return m->fs; }
    fat_ctrl *ctrl() const { return &m->ctrl; }
    int block_size() const { return m->ctrl.b_sector.block_size; }
    // The image as it stands on disk.
    std::string bytes() const;
    // Whether the FAT copy equals the FAT on disk.
    bool fat_on_disk() const;
};

// A freshly formatted image's bytes.
std::string fresh_image(int block_size, uint32_t num_block);
// The root's entry of the file name, read from the image bytes.
dir_entry root_file(const std::string &img, const char *name);
// A file's bytes read from the image along its chain, up to its len.
std::string file_content(const std::string &img, const dir_entry &file);
