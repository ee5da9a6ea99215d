// The FAT copy's rules: where a block lies, how chains link, how a block is
// taken, and how the copy is stored and re-read.
#include <algorithm>

#include "chain.h"
#include "dir_index.h"
#include "fat.h"

uint32_t fat_block_offset(const fat_ctrl *f_ctrl, uint32_t index) {
    // the low 32 bits are exactly what 32-bit arithmetic gives
    return static_cast<uint32_t>(block_offset(
        f_ctrl->blk_base, static_cast<uint32_t>(f_ctrl->b_sector.block_size), index));
}

int fat_next(const fat_ctrl *f_ctrl, uint32_t blk, uint32_t *next) {
    if (blk >= f_ctrl->b_sector.num_block) return ERFCD;
    uint32_t link = f_ctrl->fat_ptr[blk];
    // block 0 is the root's and never follows another block
    if (link == FAT_FREE || link == FAT_EOC || link >= f_ctrl->b_sector.num_block)
        return ERFCD;
    *next = link;
    return 0;
}

namespace {

bool is_taken(const fat_changes &c, uint32_t blk) {
    return std::binary_search(c.taken.begin(), c.taken.end(), blk);
}

// Writes the copy's entries at the ascending indices in [first, last), each
// run of neighbouring ones in one write.
bool store_runs(const fat_device *dev, const fat_ctrl *f_ctrl, const uint32_t *first,
                const uint32_t *last) {
    while (first != last) {
        const uint32_t *end = first + 1;
        while (end != last && *end == *(end - 1) + 1) end++;
        const size_t n = size_t(end - first);
        const uint64_t at = fat_link_offset(*first);
        if (!device_write(dev, f_ctrl->fat_ptr + *first, n * sizeof(uint32_t), at)) return false;
        first = end;
    }
    return true;
}

}  // namespace

int fat_take_block(fat_ctrl *f_ctrl, uint32_t after, uint32_t *taken) {
    const uint32_t n = f_ctrl->b_sector.num_block;
    // block 0 is the root's whatever the FAT says: a link to it would read
    // as free, and new entries would land on the root's own; below
    // free_from every block is in use, so the search never rescans them
    for (uint32_t i = std::max(f_ctrl->free_from, 1u); i < n; i++) {
        if (f_ctrl->fat_ptr[i] != FAT_FREE) continue;
        fat_changes &c = f_ctrl->pending;
        f_ctrl->fat_ptr[i] = FAT_EOC;
        f_ctrl->free_from = i + 1;
        c.taken.insert(std::upper_bound(c.taken.begin(), c.taken.end(), i), i);
        if (after != FAT_EOC) {
            // a link that a chain spot may have gone past: only the end of
            // a chain becoming a link leaves every walk as it was
            if (f_ctrl->fat_ptr[after] != FAT_EOC) chain_forget_all(f_ctrl);
            // a link between two blocks that are both new lands with them
            if (!is_taken(c, after)) c.linked.push_back(after);
            f_ctrl->fat_ptr[after] = i;
        }
        *taken = i;
        return 0;
    }
    f_ctrl->free_from = n;
    return ENMSD;
}

int fat_store_taken(const fat_device *dev, fat_ctrl *f_ctrl) {
    const fat_changes &c = f_ctrl->pending;
    // the blocks taken land with what was written into them, before the
    // links that make them part of a chain in use, and those before the
    // write that makes the change visible: a cut anywhere leaves at most
    // blocks that nothing reaches, never a chain that runs into a block the
    // disk calls free or an entry that counts what is not there
    if (!store_runs(dev, f_ctrl, c.taken.data(), c.taken.data() + c.taken.size()) ||
        !device_sync(dev))
        return EWFCD;
    return 0;
}

int fat_store_links(const fat_device *dev, fat_ctrl *f_ctrl) {
    fat_changes &c = f_ctrl->pending;
    std::sort(c.linked.begin(), c.linked.end());
    c.linked.erase(std::unique(c.linked.begin(), c.linked.end()), c.linked.end());
    if (!store_runs(dev, f_ctrl, c.linked.data(), c.linked.data() + c.linked.size()) ||
        !device_sync(dev))
        return EWFCD;
    c.taken.clear();
    c.linked.clear();
    return 0;
}

int fat_store(const fat_device *dev, fat_ctrl *f_ctrl) {
    const int r = fat_store_taken(dev, f_ctrl);
    return r != 0 ? r : fat_store_links(dev, f_ctrl);
}

int fat_undo(const fat_device *dev, fat_ctrl *f_ctrl) {
    const fat_changes &c = f_ctrl->pending;
    if (f_ctrl->sole && c.taken.empty() && c.linked.empty()) return 0;
    return fat_reload(dev, f_ctrl);
}

int fat_reload(const fat_device *dev, fat_ctrl *f_ctrl) {
    const size_t n = f_ctrl->b_sector.num_block;
    // the copy may come back with any block free and any link changed
    f_ctrl->free_from = 0;
    chain_forget_all(f_ctrl);
    // a rollback: entries this process counted may be gone, blocks its
    // indexes hold may be free again
    dir_index_forget_all(f_ctrl);
    if (!device_read(dev, f_ctrl->fat_ptr, n * sizeof(uint32_t), HEADER_SIZE)) return EWFCD;
    f_ctrl->pending = fat_changes{};
    return 0;
}
