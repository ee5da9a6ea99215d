// The directories walked in full, kept with the mounted volume.
#include "dir_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "entry.h"
#include "util.h"

namespace {

std::string key_of(const char (&name)[9]) { return std::string(stored_name(name)); }

uint32_t per_block(const fat_ctrl *f_ctrl) { return MAX_ENTRY(f_ctrl->b_sector.block_size); }

// Keeps dirs, owner and entries in step: the blocks and the slot count are read from the index, so
// both steps must come before it is destroyed. Pointers to that index or its slots dangle
// afterwards.
void erase(dir_indexes &d, std::unordered_map<uint32_t, dir_index>::iterator it) {
    for (uint32_t block : it->second.blocks) d.owner.erase(block);
    d.entries -= it->second.slots.size();
    d.dirs.erase(it);
}

// Makes room within the bounds, the directory keep aside, the one unused
// longest first (ages count back from the clock, so its wrapping round
// does no harm).
void make_room_for(dir_indexes &d, uint32_t keep) {
    while (d.dirs.size() > DIR_INDEX_DIRS || d.entries > DIR_INDEX_ENTRIES) {
        auto oldest = d.dirs.end();
        for (auto it = d.dirs.begin(); it != d.dirs.end(); ++it) {
            if (it->first == keep) continue;
            // Ages are unsigned differences: with the clock at 3 after wrapping, an index used at
            // 0xFFFFFFFE has age 5 and one used at 1 has age 2, so the first goes.
            if (oldest == d.dirs.end() ||
                d.clock - it->second.used > d.clock - oldest->second.used)
                oldest = it;
        }
        if (oldest == d.dirs.end()) {
            // the one kept is too big on its own
            auto self = d.dirs.find(keep);
            if (self != d.dirs.end()) erase(d, self);
            return;
        }
        erase(d, oldest);
    }
}

// Positions must come in rising order, since the first one noted stays: a file name at slots 3 and
// 7 keeps 3. A directory and a file of the same name are held side by side.
void name_slot(dir_index &ix, const dir_slot &s, int32_t k) {
    dir_named &n = ix.names[key_of(s.e.name)];
    if (s.e.attr == SUB_ENTRY && n.dir < 0) n.dir = k;
    if (s.e.attr == FILE_ENTRY && n.file < 0) n.file = k;
}

void append_slot(dir_indexes &d, dir_index &ix, const dir_slot &s) {
    ix.slots.push_back(s);
    name_slot(ix, s, int32_t(ix.slots.size() - 1));
    d.entries++;
}

}  // namespace

dir_index *dir_index_for(fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &dot) {
    dir_indexes &d = f_ctrl->dirs;
    auto it = d.dirs.find(dot.index);
    if (it == d.dirs.end()) return nullptr;
    // A "." entry read from another place says nothing against the index kept, so that index
    // stays.
    if (dot.index >= f_ctrl->b_sector.num_block ||
        dot_at != fat_block_offset(f_ctrl, dot.index))
        return nullptr;
    // An index built at len 60 meets a "." that now reads 80: an entry was added elsewhere, so the
    // slots are out of date. While calls only look, it is refused but left in place, as others may
    // be reading it.
    if (it->second.dot.len != dot.len) {
        if (!f_ctrl->looking_only) erase(d, it);
        return nullptr;
    }
    if (!f_ctrl->looking_only) it->second.used = ++d.clock;
    return &it->second;
}

bool dir_index_may_build(const fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &dot) {
    if (f_ctrl->looking_only) return false;
    if (dot.index >= f_ctrl->b_sector.num_block) return false;
    if (dot_at != fat_block_offset(f_ctrl, dot.index)) return false;
    const uint32_t entries = dot.len / ENTRY_SIZE;
    // len counts the "." entry and slots do not: a len of 40 gives two entries and one slot, while
    // 20 or 0 is refused.
    return entries >= 2 && entries - 1 <= DIR_INDEX_ENTRIES;
}

void dir_build_note(dir_build *b, const dir_walk &w, const dir_entry &e, uint64_t at) {
    // w.blocks counts the blocks entered, so a count above those noted means the walk has moved on
    // to w.block. A call adds at most one block, so every entry has to be noted in turn.
    if (b->blocks.size() < w.blocks) b->blocks.push_back(w.block);
    b->slots.push_back(dir_slot{.e = e, .at = uint32_t(at)});
}

void dir_index_keep(fat_ctrl *f_ctrl, const dir_entry &dot, dir_build *b, const dir_walk &tail,
                    uint64_t end_at) {
    const uint32_t first = dot.index;
    dir_indexes &d = f_ctrl->dirs;
    // The old index goes first, or its own blocks would fail the owner check below. It stays
    // dropped even when the new walk is then refused.
    if (auto it = d.dirs.find(first); it != d.dirs.end()) erase(d, it);
    if (b->blocks.empty() || b->blocks.front() != first) b->blocks.insert(b->blocks.begin(), first);
    for (const dir_slot &s : b->slots)
        if (s.e.name[0] == '\0') return;
    // A sorted copy brings repeats together (5, 9, 5 becomes 5, 5, 9), while the original keeps
    // the order of the chain.
    std::vector<uint32_t> sorted = b->blocks;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return;
    for (uint32_t block : sorted) {
        // block 0 is the root's whatever the FAT says, and never taken
        if (block != 0 && f_ctrl->fat_ptr[block] == FAT_FREE) return;
        if (d.owner.count(block) != 0) return;
    }

    // Nothing is inserted before this point, so a refused walk leaves no half-built index or stray
    // owner behind.
    dir_index &ix = d.dirs[first];
    ix.dot = dot;
    ix.tail_block = tail.block;
    ix.tail_j = tail.j;
    ix.tail_blocks = tail.blocks;
    ix.end_at = uint32_t(end_at);
    ix.slots = std::move(b->slots);
    ix.names.reserve(ix.slots.size());
    for (size_t k = 0; k < ix.slots.size(); k++) name_slot(ix, ix.slots[k], int32_t(k));
    ix.blocks = std::move(b->blocks);
    for (uint32_t block : ix.blocks) d.owner[block] = first;
    ix.used = ++d.clock;
    d.entries += ix.slots.size();
    // This comes last, once the slots are counted, because it may erase the very index that ix
    // refers to.
    make_room_for(d, first);
}

dir_index *dir_index_sole(fat_ctrl *f_ctrl, uint64_t dot_at) {
    // An offset below block 0 would wrap round in the subtraction that follows.
    if (!f_ctrl->sole || dot_at < f_ctrl->blk_base) return nullptr;
    const uint64_t block_size = uint64_t(f_ctrl->b_sector.block_size);
    // With block 0 at 1000 and blocks of 512 bytes, 2024 is the start of block 2, but 2044 lies 20
    // bytes into it and finds nothing. No len is compared, since no "." entry has been read.
    if ((dot_at - f_ctrl->blk_base) % block_size != 0) return nullptr;
    dir_indexes &d = f_ctrl->dirs;
    auto it = d.dirs.find(uint32_t((dot_at - f_ctrl->blk_base) / block_size));
    if (it == d.dirs.end()) return nullptr;
    if (!f_ctrl->looking_only) it->second.used = ++d.clock;
    return &it->second;
}

void dir_index_entry_written(fat_ctrl *f_ctrl, uint32_t first, int32_t slot, uint64_t at,
                             const dir_entry &e) {
    dir_indexes &d = f_ctrl->dirs;
    auto it = d.dirs.find(first);
    // The slot number may come from an index since dropped or rebuilt, so the offset must match
    // too. The names are not updated here: e has to keep the entry's name and kind.
    if (it != d.dirs.end() && slot >= 0 && size_t(slot) < it->second.slots.size() &&
        it->second.slots[size_t(slot)].at == at) {
        it->second.slots[size_t(slot)].e = e;
        return;
    }
    dir_index_forget_at(f_ctrl, at);
}

// The result points into the slots, so it holds only until an entry is added to this index or the
// index is dropped.
const dir_slot *dir_index_lookup(fat_ctrl *f_ctrl, dir_index *ix, const char *name,
                                 char attr) {
    if (!f_ctrl->looking_only) ix->used = ++f_ctrl->dirs.clock;
    auto it = ix->names.find(name);
    if (it == ix->names.end()) return nullptr;
    const int32_t k = attr == SUB_ENTRY ? it->second.dir : it->second.file;
    return k < 0 ? nullptr : &ix->slots[size_t(k)];
}

dir_walk dir_index_tail(const dir_index &ix) {
    return dir_walk{.block = ix.tail_block, .j = ix.tail_j, .blocks = ix.tail_blocks};
}

void dir_index_added(fat_ctrl *f_ctrl, uint64_t dot_at, const dir_entry &old_dot,
                     const char *name, char attr, uint32_t index) {
    dir_indexes &d = f_ctrl->dirs;
    // old_dot must carry the len from before the new entry: the grown len would not match, and the
    // index would be dropped as out of date.
    dir_index *ix = dir_index_for(f_ctrl, dot_at, old_dot);
    if (ix == nullptr) {
        dir_index_forget_all(f_ctrl);
        return;
    }
    // as the creation wrote it: a directory's entry says 40 for good
    dir_slot s{.e = build_entry(name, attr, index, attr == SUB_ENTRY ? 2 * ENTRY_SIZE : 0),
               .at = ix->end_at};
    if (ix->tail_j == per_block(f_ctrl)) {
        // make_room linked a block behind the full last one: the slot
        // begins it, and it holds one entry fewer than a first block
        const uint32_t taken = f_ctrl->fat_ptr[ix->tail_block];
        // The link is checked before anything in the index changes: an offset is computed only for
        // a block in range, and no block may get a second owner.
        if (taken >= f_ctrl->b_sector.num_block || d.owner.count(taken) != 0) {
            dir_index_forget_all(f_ctrl);
            return;
        }
        s.at = fat_block_offset(f_ctrl, taken);
        ix->tail_block = taken;
        // In a first block 2 stands for two entries, here for one, and both run to the same limit:
        // a limit of 25 means 25 entries there and 24 here.
        ix->tail_j = 2;
        ix->tail_blocks++;
        ix->blocks.push_back(taken);
        d.owner[taken] = old_dot.index;
    } else {
        ix->tail_j++;
    }
    // When this entry fills the block, end_at lies past the last usable slot; the next addition
    // sees that from tail_j and replaces the offset.
    ix->end_at = s.at + ENTRY_SIZE;
    ix->dot = old_dot;
    // The index now stands for the len the creation wrote, so the next "." read from the image
    // matches it.
    ix->dot.len = old_dot.len + ENTRY_SIZE;
    append_slot(d, *ix, s);
    make_room_for(d, old_dot.index);
}

void dir_index_new_dir(fat_ctrl *f_ctrl, uint32_t block, uint32_t parent,
                       uint64_t parent_dot_at) {
    dir_indexes &d = f_ctrl->dirs;
    if (auto it = d.dirs.find(block); it != d.dirs.end()) erase(d, it);
    const uint32_t at = fat_block_offset(f_ctrl, block);
    // The parent's offset is tested against the new block's half-open range: a block of 512 bytes
    // at 1024 covers 1024 to 1535. The sum is made in 64 bits so that it cannot wrap.
    if (d.owner.count(block) != 0 ||
        (parent_dot_at >= at && parent_dot_at < uint64_t{at} + uint32_t(f_ctrl->b_sector.block_size))) {
        dir_index_forget_all(f_ctrl);
        return;
    }
    dir_index &ix = d.dirs[block];
    ix.dot = build_entry(".", SUB_ENTRY, block, 2 * ENTRY_SIZE);
    ix.tail_block = block;
    ix.tail_j = 2;
    ix.tail_blocks = 1;
    ix.end_at = at + 2 * ENTRY_SIZE;
    ix.blocks = {block};
    d.owner[block] = block;
    ix.used = ++d.clock;
    // Only ".." becomes a slot, at position 0, since slots start after "."; tail_j above counts
    // both.
    append_slot(d, ix, dir_slot{.e = build_entry("..", SUB_ENTRY, parent, 2 * ENTRY_SIZE),
                                .at = uint32_t(at + ENTRY_SIZE)});
    make_room_for(d, block);
}

void dir_index_forget(fat_ctrl *f_ctrl, uint32_t first) {
    dir_indexes &d = f_ctrl->dirs;
    if (auto it = d.dirs.find(first); it != d.dirs.end()) erase(d, it);
}

void dir_index_forget_block(fat_ctrl *f_ctrl, uint32_t block) {
    dir_indexes &d = f_ctrl->dirs;
    // The owner's value is passed as a copy, which matters because the drop erases the owner entry
    // that it points to.
    if (auto it = d.owner.find(block); it != d.owner.end()) dir_index_forget(f_ctrl, it->second);
}

void dir_index_forget_at(fat_ctrl *f_ctrl, uint64_t at) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    // Offsets before block 0 belong to no directory, and subtracting would wrap.
    if (at < f_ctrl->blk_base) return;
    dir_index_forget_block(f_ctrl, uint32_t((at - f_ctrl->blk_base) / block_size));
}

// The entry count and the clock restart as well, and every pointer to an index becomes invalid.
void dir_index_forget_all(fat_ctrl *f_ctrl) { f_ctrl->dirs = dir_indexes{}; }

// Tells whether the indexes alone can resolve path, without ticking a clock. For "/a/b" the root
// and a must be indexed; with whole, b too, if a holds a directory of that name. For "/" only the
// root counts.
bool fat_path_indexed(const fat_ctrl *f_ctrl, const char *path, bool whole) {
    if (f_ctrl == nullptr || path == nullptr || !f_ctrl->sole) return false;
    const std::string_view p(path);
    uint32_t first = 0;  // the root's
    size_t i = 0;
    for (std::string_view part = component_after(p, i); !part.empty();) {
        size_t after = i;
        const std::string_view next = component_after(p, after);
        if (next.empty() && !whole) break;  // the entry itself is looked up, not walked
        const auto it = f_ctrl->dirs.dirs.find(first);
        if (it == f_ctrl->dirs.dirs.end()) return false;
        const dir_index &ix = it->second;
        const auto named = ix.names.find(std::string(part));
        // a name the index lacks ends the lookup there, with no walk
        if (named == ix.names.end() || named->second.dir < 0) return true;
        first = ix.slots[size_t(named->second.dir)].e.index;
        part = next;
        i = after;
    }
    // The loop tested the directories passed through; the one it stopped at is tested here.
    return f_ctrl->dirs.dirs.count(first) != 0;
}
