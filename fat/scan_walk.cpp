// The walk of the tree from the root: every directory's entries and every
// chain, checked against the lengths that claim them.
//
// No block is followed twice (scan_walker.h), so the walk is linear in the
// blocks and entries, whatever the image holds. Directories are walked
// breadth first from a queue, never by recursion, because a volume may nest
// them as deep as it has blocks.
#include <algorithm>
#include <cstring>

#include "scan_walker.h"

namespace {

// A file's entry let go of its blocks: index 0, len 0, its name kept.
void mend_empty(walker &w, uint32_t node) {
    const scan_node &f = w.vol->nodes[node];
    walk_mend(w, {.kind = MEND_EMPTY, .path = scan_path(w.vol, node),
                  .what = "index " + walk_num(f.first) + " and len " + walk_num(f.len) +
                          " set to 0 (an empty file)",
                  .at = f.entry_at});
}

void walk_file(walker &w, uint32_t node) {
    scan_volume *vol = w.vol;
    const uint32_t index = vol->nodes[node].first;
    const uint32_t len = vol->nodes[node].len;
    vol->files++;
    vol->file_bytes += len;
    if (vol->largest == NO_NODE || len > vol->nodes[vol->largest].len) vol->largest = node;
    const std::string claim_text = "len " + walk_num(len);
    const uint64_t need = (uint64_t{len} + w.size - 1) / w.size;
    // a file without data has index 0: block 0 is always the root's
    if (index == 0) {
        if (need == 0) return;
        walk_problem(w, node, false, 0,
                     claim_text + " needs " + scan_count(need, "block", "blocks") +
                         ", chain has 0");
        mend_empty(w, node);
        return;
    }
    // a file's first block lands before its length, so a cut between them
    // leaves len 0 with an index: a chain that len 0 does not need, lost
    // space like any block linked past a length
    const chain c = walk_chain(w, node, index, need, KIND_FILE);
    vol->nodes[node].blocks = c.blocks;
    walk_judge_length(w, node, c, need, claim_text);
    // len 0 lets go of the whole chain at its entry
    if (c.blocks == 0 || need == 0) {
        mend_empty(w, node);
    } else if (c.blocks < need) {
        const uint32_t held = uint32_t(uint64_t{c.blocks} * w.size);
        walk_mend(w, {.kind = MEND_LEN, .path = scan_path(vol, node),
                      .what = "len " + walk_num(len) + " cut to " + walk_num(held),
                      .at = vol->nodes[node].entry_at, .value = held});
    }
}

// Blocks that entries entries need: per_first in the first block, one fewer
// in each further one.
uint64_t directory_need(const walker &w, uint64_t entries) {
    if (entries <= w.per_first) return 1;
    const uint64_t further = w.per_first - 1;
    return 1 + (entries - w.per_first + further - 1) / further;
}

// The "." len that a directory can stand for: its own, at least 40, a
// multiple of 20, at most the entries walked.
uint32_t sound_dot_len(uint32_t len, uint64_t walked) {
    uint64_t sound = std::min<uint64_t>(len - len % ENTRY_SIZE, walked * ENTRY_SIZE);
    return uint32_t(std::max<uint64_t>(sound, 2 * ENTRY_SIZE));
}

// Reads directory block b into the buffer; on failure reports it for node.
bool read_block(walker &w, uint32_t node, uint32_t b) {
    const uint64_t off = walk_block_at(w, b);
    if (device_read(w.dev, w.buf.data(), w.size, off)) return true;
    walk_problem(w, node, true, b,
                 off + w.size > w.vol->length ? "block lies past the end of the image"
                                              : "block cannot be read");
    return false;
}

dir_entry entry_in_block(const walker &w, uint32_t pos) {
    dir_entry e;
    memcpy(&e, w.buf.data() + uint64_t{pos} * ENTRY_SIZE, sizeof e);
    return e;
}

// Of a directory whose "." len claims more entries than its chain holds,
// the entries that the chain holds up to the last one written (a byte not
// 0): the slots past it were never written, and a "." len cut back to the
// chain stands for these alone. Leaves the first block in the buffer.
uint64_t written_entries(walker &w, const std::vector<uint32_t> &blocks) {
    uint64_t k = 0, written = 0;
    for (size_t j = 0; j < blocks.size(); j++) {
        // a block that cannot be read is the walk's to report, below
        if (j > 0 && !device_read(w.dev, w.buf.data(), w.size, walk_block_at(w, blocks[j])))
            break;
        const uint32_t per_block = j == 0 ? w.per_first : w.per_first - 1;
        for (uint32_t pos = 0; pos < per_block; pos++, k++) {
            const char *e = w.buf.data() + uint64_t{pos} * ENTRY_SIZE;
            if (std::any_of(e, e + ENTRY_SIZE, [](char c) { return c != 0; })) written = k + 1;
        }
    }
    // the walk reads the entries of the first block from the buffer: without
    // it, none but "." and ".." (which the walk has read already)
    const bool first_again =
        blocks.size() == 1 || device_read(w.dev, w.buf.data(), w.size, walk_block_at(w, blocks[0]));
    return first_again ? written : 2;
}

void walk_directory(walker &w, uint32_t node) {
    scan_volume *vol = w.vol;
    const uint32_t first = vol->nodes[node].first;
    // a directory whose block another chain holds is not entered: this is
    // what keeps an entry that names an ancestor from looping the walk. Its
    // entry leaves the tree, an empty file under a new name.
    if (first >= w.n || w.owner[first] != NO_NODE) {
        const uint32_t other = first < w.n ? w.owner[first] : NO_NODE;
        if (other != NO_NODE && vol->nodes[other].attr == SUB_ENTRY &&
            vol->nodes[other].first == first)
            walk_problem(w, node, true, first,
                         "directory reached twice (also as " + scan_path(vol, other) +
                             "): a cycle or a second link");
        else
            walk_chain(w, node, first, 1, KIND_DIR);
        walk_mend(w, {.kind = MEND_VOID, .path = scan_path(vol, vol->nodes[node].parent),
                      .what = "directory '" + scan_name(vol->nodes[node].name) +
                              "' made an empty file named",
                      .at = vol->nodes[node].entry_at, .dir = vol->nodes[node].parent});
        return;
    }
    vol->directories++;
    if (!read_block(w, node, first)) {
        vol->nodes[node].blocks = walk_chain(w, node, first, 1, KIND_DIR).blocks;
        return;
    }
    const dir_entry dot = entry_in_block(w, 0);
    const dir_entry up = entry_in_block(w, 1);
    walk_check_dot(w, node, first, dot);
    const uint64_t entries = dot.len / ENTRY_SIZE;
    const uint64_t need = directory_need(w, entries);
    std::vector<uint32_t> blocks;
    const chain c = walk_chain(w, node, first, need, KIND_DIR, &blocks);
    vol->nodes[node].len = dot.len;
    vol->nodes[node].blocks = c.blocks;
    walk_judge_length(w, node, c, need, "'.' len " + walk_num(dot.len));
    // a chain too short for its "." len: only the entries it holds are read
    const uint64_t walked =
        c.blocks < need ? std::min<uint64_t>(entries, written_entries(w, blocks)) : entries;
    walk_mend_dot(w, node, first, dot, sound_dot_len(dot.len, walked));
    walk_check_dotdot(w, node, first, up);

    seen_names seen;
    const uint32_t begin = uint32_t(vol->nodes.size());
    uint64_t k = 0;
    for (size_t j = 0; j < blocks.size() && k < walked; j++) {
        if (j > 0 && !read_block(w, node, blocks[j])) break;
        const uint32_t per_block = j == 0 ? w.per_first : w.per_first - 1;
        for (uint32_t pos = 0; pos < per_block && k < walked; pos++, k++)
            if (k >= 2)
                walk_check_entry(w, node, blocks[j], k,
                                 walk_block_at(w, blocks[j]) + uint64_t{pos} * ENTRY_SIZE,
                                 entry_in_block(w, pos), seen);
    }
    const uint32_t end = uint32_t(vol->nodes.size());
    vol->nodes[node].child_begin = begin;
    vol->nodes[node].child_end = end;
    // directories claim their blocks before any file does: a file whose
    // chain runs into a directory's block loses it, not the directory
    for (uint32_t child = begin; child < end; child++) {
        if (vol->nodes[child].attr == FILE_ENTRY) w.files.push_back(child);
        else w.queue.push_back(child);
    }
}

}  // namespace

void walk_problem(walker &w, uint32_t node, bool has_block, uint32_t block, std::string what,
                  bool damage) {
    w.vol->problems.push_back(
        {scan_path(w.vol, node), has_block, block, std::move(what), damage});
}

void walk_mend(walker &w, scan_mend m) { w.vol->mends.push_back(std::move(m)); }

void scan_walk(const fat_device *dev, const uint32_t *fat, scan_volume *vol) {
    walker w{.dev = dev, .fat = fat, .vol = vol, .n = vol->header.num_block,
             .size = uint32_t(vol->header.block_size),
             .per_first = MAX_ENTRY(vol->header.block_size),
             .blk_base = blk_base_for(vol->header.num_block),
             .owner = std::vector<uint32_t>(vol->header.num_block, NO_NODE),
             .buf = std::vector<char>(uint32_t(vol->header.block_size)), .queue = {},
             .files = {}};
    // the root is at block 0 whatever its entries say, and its own parent
    vol->nodes.push_back({.parent = 0, .name = {}, .attr = SUB_ENTRY, .first = 0,
                          .entry_at = w.blk_base, .len = 0, .blocks = 0, .child_begin = 0,
                          .child_end = 0});
    w.queue.push_back(0);
    while (!w.queue.empty()) {
        const uint32_t node = w.queue.front();
        w.queue.pop_front();
        walk_directory(w, node);
    }
    for (const uint32_t node : w.files) walk_file(w, node);
    // the walk has judged the link of every block that it claimed; the
    // others belong to no path
    for (uint32_t b = 0; b < w.n; b++)
        if (w.owner[b] == NO_NODE && walk_link_out_of_range(w, fat[b]))
            vol->problems.push_back(
                {vol->image, true, b, walk_out_of_range_text(w, fat[b]), true});
}
