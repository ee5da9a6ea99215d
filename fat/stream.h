// Moving the image stream: a seek only when the stream stands elsewhere,
// and runs of blocks in one read or write.
#pragma once

#include <cstdint>
#include <cstdio>

// Puts the stream at offset: true when it stands there. A stream that
// already stands there (and has not met the end of the file) is left as it
// is; otherwise fseek moves it, and false means that fseek failed.
bool seek_image(FILE *fs, long offset);

struct fat_ctrl;

// Moves n bytes between data and the image from offset `offset` in block
// first onwards, through the blocks that follow it on disk (a run of a
// chain, first, first + 1, ...): one call. When that call fails it is made
// again block by block, up to the first block that fails, so that a
// failure lands (or reads) what moving each block alone would have. true
// when all of it moved.
bool write_run(FILE *fs, const fat_ctrl *f_ctrl, uint32_t first, uint32_t offset,
               const char *data, uint32_t n);
bool read_run(FILE *fs, const fat_ctrl *f_ctrl, uint32_t first, uint32_t offset, char *data,
              uint32_t n);
