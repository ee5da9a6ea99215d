// Runs of blocks that follow one another on disk, moved through the device
// in one call each.
#pragma once

#include <cstdint>

#include "fat.h"

// Moves n bytes between data and the image from offset `offset` in block
// first onwards, through the blocks that follow it on disk (a run of a
// chain, first, first + 1, ...): one call. When that call fails it is made
// again block by block, up to the first block that fails, so that a
// failure lands (or reads) what moving each block alone would have. true
// when all of it moved.
bool write_run(const fat_device *dev, const fat_ctrl *f_ctrl, uint32_t first,
               uint32_t offset, const char *data, uint32_t n);
bool read_run(const fat_device *dev, const fat_ctrl *f_ctrl, uint32_t first,
              uint32_t offset, char *data, uint32_t n);
