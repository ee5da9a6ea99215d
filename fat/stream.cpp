// The image stream: how it is opened, how it is moved, and how a run of
// blocks goes through it. A seek costs even when it lands where the stream
// stands (a buffered stream hands on what it holds and, at an offset that
// is not a multiple of its buffer, reads a buffer back before the next
// small write), so the image stream has no buffer, and a seek is left out
// where ftell, which only does sums on what the stream already knows, says
// it would move nothing.
#include "stream.h"

#include <algorithm>

#include "fat.h"

FILE *fat_stream_open(const char *path) {
    FILE *fs = fopen(path, "r+");
    // before any I/O, the only time setvbuf is allowed; it cannot fail for
    // an unbuffered stream
    if (fs != nullptr) setvbuf(fs, nullptr, _IONBF, 0);
    return fs;
}

bool seek_image(FILE *fs, long offset) {
    // after the end of the file was met only fseek clears that, and a
    // read there would fail at once
    if (!feof(fs) && ftell(fs) == offset) return true;
    return fseek(fs, offset, SEEK_SET) == 0;
}

namespace {

// The run moved block by block, as far as the blocks go: true when all of
// it moved.
template <typename Move>
bool block_by_block(FILE *fs, const fat_ctrl *f_ctrl, uint32_t block, uint32_t offset,
                    uint32_t n, Move move) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    for (uint32_t done = 0; done < n; block++, offset = 0) {
        const uint32_t piece = std::min(block_size - offset, n - done);
        if (!seek_image(fs, block_offset(f_ctrl, block) + offset)) return false;
        if (!move(done, piece)) return false;
        done += piece;
    }
    return true;
}

}  // namespace

bool write_run(FILE *fs, const fat_ctrl *f_ctrl, uint32_t first, uint32_t offset,
               const char *data, uint32_t n) {
    if (!seek_image(fs, block_offset(f_ctrl, first) + offset)) return false;
    if (fwrite(data, 1, n, fs) == n) return true;
    if (n <= static_cast<uint32_t>(f_ctrl->b_sector.block_size) - offset) return false;
    return block_by_block(fs, f_ctrl, first, offset, n, [&](uint32_t at, uint32_t piece) {
        return fwrite(data + at, 1, piece, fs) == piece;
    });
}

bool read_run(FILE *fs, const fat_ctrl *f_ctrl, uint32_t first, uint32_t offset, char *data,
              uint32_t n) {
    if (!seek_image(fs, block_offset(f_ctrl, first) + offset)) return false;
    if (fread(data, 1, n, fs) == n) return true;
    if (n <= static_cast<uint32_t>(f_ctrl->b_sector.block_size) - offset) return false;
    return block_by_block(fs, f_ctrl, first, offset, n, [&](uint32_t at, uint32_t piece) {
        return fread(data + at, 1, piece, fs) == piece;
    });
}
