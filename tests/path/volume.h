// One mounted image file in a folder of its own, for the volume tests.
#pragma once

#include <memory>
#include <string>

#include "image.h"
#include "tempdir.h"

struct Volume {
    TempDir tmp;
    std::string path;
    std::unique_ptr<Mounted> m;

    // a freshly formatted image
    Volume(int block_size, uint32_t num_block);
    // an image of exactly these bytes (a damaged one, say)
    explicit Volume(const std::string &bytes);

    FILE *fs() const { return m->fs; }
    fat_ctrl *ctrl() const { return &m->ctrl; }
    // the image file as it stands on disk, after flushing the stream
    std::string disk() const;
    // the FAT copy equals the FAT in the image file
    bool copy_is_disk() const;
};

// A freshly formatted image's bytes.
std::string fresh_image(int block_size, uint32_t num_block);
