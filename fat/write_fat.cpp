// File append: the only way a file grows. Every block the data needs is
// taken before a byte is written, so a volume that is too full changes not
// at all.
#include <cstring>

#include "chain.h"
#include "dir_index.h"
#include "entry.h"
#include "run.h"
#include "util.h"
#include "write.h"

namespace {

// Where writing begins: a block of the file's chain and an offset in it.
struct write_start {
    uint32_t block;
    uint32_t offset;
};

// Finds the file's last block, from the file's chain spot s, and takes
// every block the append needs, in the FAT copy only; the entry's index is
// set when the file had no block, and s->at ends on the last block the
// data reaches. On ENMSD some blocks may already be taken: the caller
// re-reads the FAT.
int take_blocks(fat_ctrl *f_ctrl, dir_entry *e, uint32_t data_len, chain_spot *s,
                write_start *ws) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    uint32_t remaining = e->len;
    // a file with data starts in a block of its own, never the root's
    if (remaining > 0 && (e->index == 0 || e->index >= f_ctrl->b_sector.num_block))
        return ERFCD;
    // no sound volume holds a file this long (its blocks would not fit in
    // an image of 2^32 bytes); the new length would wrap and shrink the file
    if (data_len > UINT32_MAX - remaining) return ERFCD;
    uint32_t last = e->index;
    if (remaining > 0) {
        // the block that holds the file's last byte, and the bytes in it
        const uint32_t ordinal = (remaining - 1) / block_size;
        if (chain_seek(f_ctrl, s, ordinal) != 0) return ERFCD;
        last = s->at.block;
        remaining -= ordinal * block_size;
    }
    // a last block marked free would be taken again as the file's next one:
    // the chain would loop back and the append overwrite the file's bytes
    if (remaining > 0 && f_ctrl->fat_ptr[last] == FAT_FREE) return ERFCD;

    if (remaining > 0 && remaining < block_size) {
        *ws = {.block = last, .offset = remaining};
    } else {
        // A file of len 0 owns no block, whatever its index names: a cut
        // between the first block's link and the length (append_to) leaves
        // an index naming a block of lost space. That block is never taken
        // back: the FAT on disk may call it in use at the end of a chain,
        // but only a walk of the whole tree could tell that no other chain
        // reaches it, and on a damaged image the FAT may even call it free
        // and hand it out again. A fresh block costs one block that the
        // checker already reports as lost.
        uint32_t taken;
        const uint32_t after = remaining == 0 ? FAT_EOC : last;
        if (fat_take_block(f_ctrl, after, &taken) != 0) return ENMSD;
        if (remaining == 0) {
            e->index = taken;
            s->at = {.ordinal = 0, .block = taken};
        } else {
            s->at = {.ordinal = s->at.ordinal + 1, .block = taken};
        }
        *ws = {.block = taken, .offset = 0};
        last = taken;
    }

    // blocks beyond the one where writing begins
    uint32_t dati_len = data_len + ws->offset;
    while (dati_len > block_size) {
        dati_len -= block_size;
        uint32_t taken;
        if (fat_take_block(f_ctrl, last, &taken) != 0) return ENMSD;
        last = taken;
        s->at = {.ordinal = s->at.ordinal + 1, .block = taken};
    }
    return 0;
}

// Writes the data along the chain from ws, straight from the caller's
// buffer: one write for each run of blocks that follow one another on disk.
int write_data(const fat_device *dev, fat_ctrl *f_ctrl, write_start ws, const char *data,
               uint32_t data_len) {
    chain_pos p{.ordinal = 0, .block = ws.block};
    uint32_t my_start = ws.offset;
    while (true) {
        const uint32_t first = p.block;
        const uint32_t da_scrivere = chain_run(f_ctrl, &p, my_start, data_len);
        // a chain of a damaged image may run through a directory's blocks:
        // whatever index holds one no longer says what the block holds
        if (!f_ctrl->dirs.owner.empty())
            for (uint32_t b = first; b <= p.block; b++) dir_index_forget_block(f_ctrl, b);
        if (!write_run(dev, f_ctrl, first, my_start, data, da_scrivere)) return ERBD;
        data += da_scrivere;
        data_len -= da_scrivere;
        my_start = 0;
        if (data_len == 0) return 0;
        if (chain_step(f_ctrl, &p) != 0) return ERFCD;
    }
}

// The append once the file's entry e, at entry_at, is read; s is the
// file's chain spot, left on the file's new last block.
int append_to(const fat_device *dev, fat_ctrl *f_ctrl, uint64_t entry_at, dir_entry *entry,
              chain_spot *s, const char *data, uint32_t data_len) {
    dir_entry &e = *entry;
    write_start ws;
    int r = take_blocks(f_ctrl, &e, data_len, s, &ws);
    if (r == ENMSD) return fat_undo(dev, f_ctrl) != 0 ? EWFCD : ENMSD;
    if (r != 0) return r;  // found damage before taking anything

    // the data lands past the file's length and the new blocks in the FAT
    // before the entry's new length makes them the file's. A first block is
    // a link like any other and goes with the links, before the length and
    // in a write of its own: the entry may lie across two sectors, and one
    // write of both fields could land the length without its first block
    // (data lost) or the block without its length (an empty file naming a
    // block). Landed alone, the first block is only lost space.
    r = write_data(dev, f_ctrl, ws, data, data_len);
    if (r != 0) return r;
    const bool first_block = e.len == 0;
    r = fat_store_taken(dev, f_ctrl);
    if (r == 0 && first_block && !write_entry_index(dev, entry_at, e.index)) r = ERBD;
    if (r == 0) r = fat_store_links(dev, f_ctrl);
    if (r != 0) return r;
    e.len += data_len;
    if (!write_entry_len(dev, entry_at, e.len)) return ERBD;
    s->index = e.index;
    s->len = e.len;
    return 0;
}

}  // namespace

int fat_write(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, const char *data,
              int data_len) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    if (data_len < 0) return EBADARG;
    if (data_len == 0 || data == nullptr) return 0;

    file_at file;
    int r = parsing_file(dev, f_ctrl, path, ACT_WRITE, &file);
    if (r != 0) return r;
    return append_resolved(dev, f_ctrl, &file, data, static_cast<uint32_t>(data_len));
}

int append_resolved(const fat_device *dev, fat_ctrl *f_ctrl, file_at *file_found,
                    const char *data, uint32_t data_len) {
    const file_at &file = *file_found;
    int r = 0;
    // every offset of a mountable image fits in 32 bits
    const uint32_t entry_at = static_cast<uint32_t>(file.at);
    chain_spot s = chain_find(f_ctrl, entry_at, file.e);
    dir_entry e = file.e;
    r = append_to(dev, f_ctrl, file.at, &e, &s, data, data_len);
    if (r != 0) {
        chain_forget(&f_ctrl->chains, entry_at);
        dir_index_forget_at(f_ctrl, file.at);
        return r;
    }
    chain_keep(f_ctrl, &f_ctrl->chains, s);
    dir_index_entry_written(f_ctrl, file.dir_first, file.slot, file.at, e);
    file_found->e = e;
    return 0;
}
