// File read: a byte range of a file, clamped to its length, straight from
// the image into the caller's buffer.
#include <algorithm>

#include "parts.h"

namespace literal {

int fat_read(FILE *fs, fat_ctrl *f_ctrl, const char *path, int start,
             int data_len, char *data) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (data_len < 0) return EBADARG;
    int r = parsing(fs, f_ctrl, path, ACT_READ);
    if (r != 0) return r;
    dir_entry e;
    if (!read_entry(fs, &e)) return ERBD;

    // offsets compare as unsigned 32-bit numbers: a negative start lies
    // beyond every end
    const uint32_t len = e.len;
    const uint32_t from = static_cast<uint32_t>(start);
    const uint32_t wanted = static_cast<uint32_t>(data_len);
    if (len == 0 || from > len || wanted == 0) return 0;
    const uint32_t byte_da_leggere = std::min(wanted, len - from);
    if (byte_da_leggere == 0) return 0;
    if (data == nullptr) return EBADARG;

    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    uint32_t block = e.index;
    // a file with data starts in a block of its own, never the root's
    if (block == 0 || block >= f_ctrl->b_sector.num_block) return ERFCD;
    // whole blocks before start are passed through the FAT copy, unread
    uint32_t my_start = from;
    while (my_start >= block_size) {
        my_start -= block_size;
        if (fat_next(f_ctrl, block, &block) != 0) return ERFCD;
    }

    if (fseek(fs, block_offset(f_ctrl, block) + my_start, SEEK_SET) != 0) return ERBD;
    uint32_t letti = 0;
    while (true) {
        const uint32_t to_read = std::min(block_size - my_start, byte_da_leggere - letti);
        if (fread(data + letti, 1, to_read, fs) != to_read) return ERBD;
        letti += to_read;
        my_start = 0;
        if (letti == byte_da_leggere) return static_cast<int>(letti);
        if (fat_next(f_ctrl, block, &block) != 0) return ERFCD;
        if (fseek(fs, block_offset(f_ctrl, block), SEEK_SET) != 0) return ERBD;
    }
}

}  // namespace literal
