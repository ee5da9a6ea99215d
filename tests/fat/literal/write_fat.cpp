// File append: the only way a file grows. Every block the data needs is
// taken before a byte is written, so a volume that is too full changes not
// at all.
#include <algorithm>
#include <cstring>

#include "parts.h"

namespace literal {

namespace {

// Where writing begins: a block of the file's chain and an offset in it.
struct write_start {
    uint32_t block;
    uint32_t offset;
};

// Finds the file's last block and takes every block the append needs, in
// the FAT copy only; the entry's index is set when the file had no block.
// On ENMSD some blocks may already be taken: the caller re-reads the FAT.
int take_blocks(fat_ctrl *f_ctrl, dir_entry *e, uint32_t data_len,
                write_start *ws) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    uint32_t remaining = e->len;
    uint32_t last = e->index;
    // a file with data starts in a block of its own, never the root's
    if (remaining > 0 && (last == 0 || last >= f_ctrl->b_sector.num_block))
        return ERFCD;
    // no sound volume holds a file this long (its blocks would not fit in
    // an image of 2^32 bytes); the new length would wrap and shrink the file
    if (data_len > UINT32_MAX - remaining) return ERFCD;
    while (remaining > block_size) {
        if (fat_next(f_ctrl, last, &last) != 0) return ERFCD;
        remaining -= block_size;
    }
    // a last block marked free would be taken again as the file's next one:
    // the chain would loop back and the append overwrite the file's bytes
    if (remaining > 0 && f_ctrl->fat_ptr[last] == FAT_FREE) return ERFCD;

    uint32_t from = 0;  // nothing below a block just taken is free
    if (remaining > 0 && remaining < block_size) {
        *ws = {.block = last, .offset = remaining};
    } else {
        uint32_t taken;
        const uint32_t after = remaining == 0 ? FAT_EOC : last;
        if (fat_take_block(f_ctrl, after, &taken, from) != 0) return ENMSD;
        if (remaining == 0) e->index = taken;
        *ws = {.block = taken, .offset = 0};
        last = taken;
        from = taken + 1;
    }

    // blocks beyond the one where writing begins
    uint32_t dati_len = data_len + ws->offset;
    while (dati_len > block_size) {
        dati_len -= block_size;
        uint32_t taken;
        if (fat_take_block(f_ctrl, last, &taken, from) != 0) return ENMSD;
        last = taken;
        from = taken + 1;
    }
    return 0;
}

// Writes the data along the chain from ws, one write per block, straight
// from the caller's buffer.
int write_data(FILE *fs, const fat_ctrl *f_ctrl, write_start ws,
               const char *data, uint32_t data_len) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    uint32_t block = ws.block;
    uint32_t my_start = ws.offset;
    if (fseek(fs, block_offset(f_ctrl, block) + my_start, SEEK_SET) != 0) return ERBD;
    while (true) {
        const uint32_t da_scrivere = std::min(block_size - my_start, data_len);
        if (fwrite(data, 1, da_scrivere, fs) != da_scrivere) return ERBD;
        data += da_scrivere;
        data_len -= da_scrivere;
        my_start = 0;
        if (data_len == 0) return 0;
        if (fat_next(f_ctrl, block, &block) != 0) return ERFCD;
        if (fseek(fs, block_offset(f_ctrl, block), SEEK_SET) != 0) return ERBD;
    }
}

}  // namespace

int fat_write(FILE *fs, fat_ctrl *f_ctrl, const char *path, const char *data,
              int data_len) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    if (data_len < 0) return EBADARG;
    if (data_len == 0 || data == nullptr) return 0;

    int r = parsing(fs, f_ctrl, path, ACT_WRITE);
    if (r != 0) return r;
    const long fs_entry = ftell(fs);
    if (fs_entry < 0) return ERBD;
    dir_entry e;
    if (!read_entry(fs, &e)) return ERBD;

    write_start ws;
    r = take_blocks(f_ctrl, &e, static_cast<uint32_t>(data_len), &ws);
    if (r == ENMSD) return fat_reload(fs, f_ctrl) != 0 ? EWFCD : ENMSD;
    if (r != 0) return r;  // found damage before taking anything

    // the data lands past the file's length and the new blocks in the FAT
    // before the entry's new length (and first block) makes them the file's
    r = write_data(fs, f_ctrl, ws, data, static_cast<uint32_t>(data_len));
    if (r != 0) return r;
    r = fat_store(fs, f_ctrl);
    if (r != 0) return r;
    if (fseek(fs, fs_entry, SEEK_SET) != 0) return ERBD;
    e.len += static_cast<uint32_t>(data_len);
    if (!write_entry(fs, &e)) return ERBD;
    return 0;
}

}  // namespace literal
