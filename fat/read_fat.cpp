// File read: a byte range of a file, clamped to its length, straight from
// the image into the caller's buffer.
#include <algorithm>

#include "chain.h"
#include "run.h"
#include "util.h"

namespace {

// Reads wanted bytes from offset my_start of the ordinal-th block of the
// file's chain on, one read for each run of blocks that follow one another
// on disk; s ends on the last block read.
int read_data(const fat_device *dev, const fat_ctrl *f_ctrl, chain_spot *s, uint32_t ordinal,
              uint32_t my_start, uint32_t wanted, char *data) {
    // whole blocks before start are passed through the FAT copy, unread
    if (chain_seek(f_ctrl, s, ordinal) != 0) return ERFCD;
    uint32_t letti = 0;
    while (true) {
        const uint32_t first = s->at.block;
        const uint32_t to_read = chain_run(f_ctrl, &s->at, my_start, wanted - letti);
        if (!read_run(dev, f_ctrl, first, my_start, data + letti, to_read)) return ERBD;
        letti += to_read;
        my_start = 0;
        if (letti == wanted) return 0;
        if (chain_step(f_ctrl, &s->at) != 0) return ERFCD;
    }
}

}  // namespace

int fat_read(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, int start,
             int data_len, char *data) {
    if (f_ctrl == nullptr) return EBADARG;
    // side by side with other reads the record's spots are used, not kept
    return fat_read_own(dev, f_ctrl, f_ctrl->looking_only ? nullptr : &f_ctrl->chains, path,
                        start, data_len, data);
}

int fat_read_own(const fat_device *dev, fat_ctrl *f_ctrl, chain_spots *own, const char *path,
                 int start, int data_len, char *data) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (data_len < 0) return EBADARG;
    file_at file;
    int r = parsing_file(dev, f_ctrl, path, ACT_READ, &file);
    if (r != 0) return r;
    const dir_entry &e = file.e;

    // offsets compare as unsigned 32-bit numbers: a negative start lies
    // beyond every end
    const uint32_t len = e.len;
    const uint32_t from = static_cast<uint32_t>(start);
    const uint32_t wanted = static_cast<uint32_t>(data_len);
    const uint32_t byte_da_leggere =
        len == 0 || from > len || wanted == 0 ? 0 : std::min(wanted, len - from);
    if (byte_da_leggere == 0) return 0;
    if (data == nullptr) return EBADARG;

    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    // a file with data starts in a block of its own, never the root's
    if (e.index == 0 || e.index >= f_ctrl->b_sector.num_block) return ERFCD;

    // every offset of a mountable image fits in 32 bits
    const uint32_t entry_at = static_cast<uint32_t>(file.at);
    // the reader's own spot first, else the one the record keeps (an
    // append's), else the chain's first block
    if (own != nullptr) chain_own_in_step(f_ctrl, own);
    chain_spot s;
    if (own == nullptr || own == &f_ctrl->chains || !chain_found(*own, entry_at, e, &s))
        s = chain_find(f_ctrl, entry_at, e);
    r = read_data(dev, f_ctrl, &s, from / block_size, from % block_size, byte_da_leggere, data);
    if (r != 0) {
        if (own != nullptr) chain_forget(own, entry_at);
        return r;
    }
    if (own != nullptr) chain_keep(f_ctrl, own, s);
    return static_cast<int>(byte_da_leggere);
}
