// The walk of the tree from the root: every directory's entries and every
// chain, checked against the lengths that claim them.
//
// Each block is claimed by the first chain that reaches it (owner), so a
// chain that comes back to its own block loops, a chain that reaches
// another's block shares it, and no block is followed twice: the walk is
// linear in the blocks and entries, whatever the image holds. Directories
// are walked breadth first from a queue, never by recursion, because a
// volume may nest them as deep as it has blocks.
#include <cstring>
#include <deque>
#include <unordered_map>

#include "scan.h"

namespace {

struct walker {
    FILE *fs;
    scan_volume *vol;
    uint32_t n;                  // blocks
    uint32_t size;               // bytes per block
    uint32_t per_first;          // entries of a directory's first block
    uint64_t blk_base;
    std::vector<uint32_t> owner;  // the node that claimed each block
    std::vector<char> buf;        // the directory block last read
    std::deque<uint32_t> queue;   // directories still to walk
};

enum chain_end { END_CLEAN, END_BROKEN, END_LOOP, END_SHARED };

struct chain {
    uint32_t blocks = 0;             // blocks claimed for the node
    uint32_t last = 0;               // the last of them
    uint32_t first_extra = 0;        // the first block past the need
    chain_end end = END_CLEAN;
};

void problem(walker &w, uint32_t node, bool has_block, uint32_t block, std::string what,
             bool damage = true) {
    w.vol->problems.push_back(
        {scan_path(w.vol, node), has_block, block, std::move(what), damage});
}

std::string num(uint64_t v) { return std::to_string(v); }

std::string quoted(const char *name) { return "'" + scan_name(name) + "'"; }

// Only links that no chain could follow are damage here; a link to a free
// block merely ends its chain, which the walk judges against the lengths.
bool link_out_of_range(const walker &w, uint32_t link) {
    return link != FAT_FREE && link != FAT_EOC && link >= w.n;
}

std::string out_of_range_text(const walker &w, uint32_t link) {
    return "FAT link " + num(link) + " out of range (" + scan_count(w.n, "block", "blocks") +
           ")";
}

void claim(walker &w, uint32_t node, uint32_t b, uint64_t need, char kind, chain &c,
           std::vector<uint32_t> *list) {
    w.owner[b] = node;
    const bool needed = c.blocks < need;
    w.vol->kind[b] = needed ? kind : char(KIND_LOST);
    if (!needed && c.blocks == need) c.first_extra = b;
    if (needed && list != nullptr) list->push_back(b);
    c.blocks++;
    c.last = b;
}

// Claims the chain that starts at first for node: the first need blocks as
// kind, any further ones as lost. Appends the needed blocks to *list.
chain walk_chain(walker &w, uint32_t node, uint32_t first, uint64_t need, char kind,
                 std::vector<uint32_t> *list = nullptr) {
    chain c;
    if (first >= w.n) {
        problem(w, node, true, first, "first block is out of range (" +
                                          scan_count(w.n, "block", "blocks") + ")");
        c.end = END_BROKEN;
        return c;
    }
    if (w.owner[first] != NO_NODE) {
        problem(w, node, true, first,
                "block in two chains (also in " + scan_path(w.vol, w.owner[first]) + ")");
        c.end = END_SHARED;
        return c;
    }
    const std::vector<uint32_t> &fat = w.vol->fat;
    if (fat[first] == FAT_FREE) problem(w, node, true, first, "first block is free in the FAT");
    for (uint32_t b = first;;) {
        claim(w, node, b, need, kind, c, list);
        const uint32_t link = fat[b];
        if (link == FAT_EOC) return c;
        if (link_out_of_range(w, link)) problem(w, node, true, b, out_of_range_text(w, link));
        if (link == FAT_FREE || link >= w.n || fat[link] == FAT_FREE) {
            c.end = END_BROKEN;
            return c;
        }
        if (w.owner[link] == node) {
            problem(w, node, true, b, "chain loops (links back to block " + num(link) + ")");
            c.end = END_LOOP;
            return c;
        }
        if (w.owner[link] != NO_NODE) {
            problem(w, node, true, link,
                    "block in two chains (also in " + scan_path(w.vol, w.owner[link]) + ")");
            c.end = END_SHARED;
            return c;
        }
        b = link;
    }
}

// A chain shorter than its length needs is damage; whole blocks past it are
// lost space only: an append or a creation cut short leaves them, and the
// next one re-links at the block that the length names.
void judge_length(walker &w, uint32_t node, const chain &c, uint64_t need,
                  const std::string &claim_text) {
    const bool ended = c.end == END_CLEAN || c.end == END_BROKEN;
    if (ended && c.blocks > 0 && c.blocks < need)
        problem(w, node, true, c.last,
                claim_text + " needs " + scan_count(need, "block", "blocks") +
                    ", chain has " + num(c.blocks));
    if (c.blocks <= need) return;
    problem(w, node, true, c.first_extra,
            "lost: " + scan_count(c.blocks - need, "block", "blocks") +
                " linked past the " + num(need) + " that " + claim_text + " needs",
            false);
}

void walk_file(walker &w, uint32_t node) {
    scan_volume *vol = w.vol;
    const uint32_t index = vol->nodes[node].first;
    const uint32_t len = vol->nodes[node].len;
    vol->files++;
    vol->file_bytes += len;
    if (vol->largest == NO_NODE || len > vol->nodes[vol->largest].len) vol->largest = node;
    const std::string claim_text = "len " + num(len);
    if (len == 0) {
        if (index == 0) return;
        problem(w, node, true, index, "len 0 but index names a block");
        vol->nodes[node].blocks = walk_chain(w, node, index, 0, KIND_FILE).blocks;
        return;
    }
    const uint64_t need = (uint64_t{len} + w.size - 1) / w.size;
    // a file without data has index 0: block 0 is always the root's
    if (index == 0) {
        problem(w, node, false, 0,
                claim_text + " needs " + scan_count(need, "block", "blocks") +
                    ", chain has 0");
        return;
    }
    const chain c = walk_chain(w, node, index, need, KIND_FILE);
    vol->nodes[node].blocks = c.blocks;
    judge_length(w, node, c, need, claim_text);
}

// Blocks that entries entries need: per_first in the first block, one fewer
// in each further one.
uint64_t directory_need(const walker &w, uint64_t entries) {
    if (entries <= w.per_first) return 1;
    const uint64_t further = w.per_first - 1;
    return 1 + (entries - w.per_first + further - 1) / further;
}

// Reads directory block b into the buffer; on failure reports it for node.
bool read_block(walker &w, uint32_t node, uint32_t b) {
    const uint64_t off = w.blk_base + uint64_t{b} * w.size;
    if (fseeko(w.fs, off_t(off), SEEK_SET) == 0 && fread(w.buf.data(), w.size, 1, w.fs) == 1)
        return true;
    problem(w, node, true, b,
            off + w.size > w.vol->length ? "block lies past the end of the image"
                                         : "block cannot be read");
    return false;
}

dir_entry entry_in_block(const walker &w, uint32_t pos) {
    dir_entry e;
    memcpy(&e, w.buf.data() + uint64_t{pos} * ENTRY_SIZE, sizeof e);
    return e;
}

bool named(const dir_entry &e, const char *name) {
    return strncmp(e.name, name, sizeof e.name) == 0;
}

void check_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot) {
    if (!named(dot, ".")) problem(w, node, true, first, "entry 0 is " + quoted(dot.name) + ", not '.'");
    if (dot.attr != SUB_ENTRY)
        problem(w, node, true, first, "'.' has attr " + num(uint8_t(dot.attr)) + ", not 3");
    if (dot.index != first)
        problem(w, node, true, first,
                "'.' index " + num(dot.index) + ", not the directory's own block " + num(first));
    if (dot.len < 2 * ENTRY_SIZE)
        problem(w, node, true, first, "'.' len " + num(dot.len) + " is below 40");
    else if (dot.len % ENTRY_SIZE != 0)
        problem(w, node, true, first, "'.' len " + num(dot.len) + " is not a multiple of 20");
}

void check_dotdot(walker &w, uint32_t node, uint32_t first, const dir_entry &up) {
    const uint32_t parent_first = w.vol->nodes[w.vol->nodes[node].parent].first;
    if (!named(up, "..")) problem(w, node, true, first, "entry 1 is " + quoted(up.name) + ", not '..'");
    if (up.attr != SUB_ENTRY)
        problem(w, node, true, first, "'..' has attr " + num(uint8_t(up.attr)) + ", not 3");
    if (up.index != parent_first)
        problem(w, node, true, first,
                "'..' index " + num(up.index) + ", not the parent's block " + num(parent_first));
    if (up.len != 2 * ENTRY_SIZE)
        problem(w, node, true, first, "'..' len " + num(up.len) + ", not 40");
}

struct seen_names {
    std::unordered_map<std::string, uint64_t> dirs, files;  // name -> first entry
};

// Checks entry k of directory node, lying in block b, and makes it a node
// when it can be walked.
void check_entry(walker &w, uint32_t node, uint32_t b, uint64_t k, const dir_entry &e,
                 seen_names &seen) {
    const std::string at = "entry " + num(k) + ": ";
    if (e.name[0] == '\0') problem(w, node, true, b, at + "empty name");
    if (e.name[sizeof e.name - 1] != '\0')
        problem(w, node, true, b, at + "name longer than 8 characters (no terminating 0)");
    if (named(e, ".") || named(e, "..")) {
        problem(w, node, true, b, at + "name " + quoted(e.name) + " out of place");
        return;
    }
    char name[10] = {};
    memcpy(name, e.name, sizeof e.name);
    if (e.attr != SUB_ENTRY && e.attr != FILE_ENTRY) {
        problem(w, node, true, b,
                at + quoted(name) + " has attr " + num(uint8_t(e.attr)) +
                    ", neither 2 (file) nor 3 (directory)");
        return;
    }
    const bool is_dir = e.attr == SUB_ENTRY;
    auto &names = is_dir ? seen.dirs : seen.files;
    const auto [it, fresh] = names.emplace(name, k);
    if (!fresh)
        problem(w, node, true, b,
                at + "second " + (is_dir ? "directory" : "file") + " named " + quoted(name) +
                    " (the first is entry " + num(it->second) + ")");
    if (is_dir && e.len != 2 * ENTRY_SIZE)
        problem(w, node, true, b,
                at + "directory " + quoted(name) + " has len " + num(e.len) + ", not 40");
    scan_node child{.parent = node, .name = {}, .attr = e.attr, .first = e.index,
                       .len = is_dir ? 0 : e.len, .blocks = 0, .child_begin = 0, .child_end = 0};
    memcpy(child.name, name, sizeof child.name);
    w.vol->nodes.push_back(child);
}

void walk_directory(walker &w, uint32_t node) {
    scan_volume *vol = w.vol;
    const uint32_t first = vol->nodes[node].first;
    // a directory whose block another chain holds is not entered: this is
    // what keeps an entry that names an ancestor from looping the walk
    if (first >= w.n || w.owner[first] != NO_NODE) {
        walk_chain(w, node, first, 1, KIND_DIR);
        return;
    }
    vol->directories++;
    if (!read_block(w, node, first)) {
        vol->nodes[node].blocks = walk_chain(w, node, first, 1, KIND_DIR).blocks;
        return;
    }
    const dir_entry dot = entry_in_block(w, 0);
    const dir_entry up = entry_in_block(w, 1);
    check_dot(w, node, first, dot);
    const uint64_t entries = dot.len / ENTRY_SIZE;
    const uint64_t need = directory_need(w, entries);
    std::vector<uint32_t> blocks;
    const chain c = walk_chain(w, node, first, need, KIND_DIR, &blocks);
    vol->nodes[node].len = dot.len;
    vol->nodes[node].blocks = c.blocks;
    judge_length(w, node, c, need, "'.' len " + num(dot.len));
    check_dotdot(w, node, first, up);

    seen_names seen;
    const uint32_t begin = uint32_t(vol->nodes.size());
    uint64_t k = 0;
    for (size_t j = 0; j < blocks.size() && k < entries; j++) {
        if (j > 0 && !read_block(w, node, blocks[j])) break;
        const uint32_t per_block = j == 0 ? w.per_first : w.per_first - 1;
        for (uint32_t pos = 0; pos < per_block && k < entries; pos++, k++)
            if (k >= 2) check_entry(w, node, blocks[j], k, entry_in_block(w, pos), seen);
    }
    const uint32_t end = uint32_t(vol->nodes.size());
    vol->nodes[node].child_begin = begin;
    vol->nodes[node].child_end = end;
    for (uint32_t child = begin; child < end; child++) {
        if (vol->nodes[child].attr == FILE_ENTRY) walk_file(w, child);
        else w.queue.push_back(child);
    }
}

}  // namespace

void scan_walk(FILE *fs, scan_volume *vol) {
    walker w{.fs = fs, .vol = vol, .n = vol->header.num_block,
             .size = uint32_t(vol->header.block_size),
             .per_first = MAX_ENTRY(vol->header.block_size),
             .blk_base = HEADER_SIZE + uint64_t{vol->header.num_block} * 4,
             .owner = std::vector<uint32_t>(vol->header.num_block, NO_NODE),
             .buf = std::vector<char>(uint32_t(vol->header.block_size)), .queue = {}};
    // the root is at block 0 whatever its entries say, and its own parent
    vol->nodes.push_back({.parent = 0, .name = {}, .attr = SUB_ENTRY, .first = 0, .len = 0,
                          .blocks = 0, .child_begin = 0, .child_end = 0});
    w.queue.push_back(0);
    while (!w.queue.empty()) {
        const uint32_t node = w.queue.front();
        w.queue.pop_front();
        walk_directory(w, node);
    }
    // the walk has judged the link of every block that it claimed; the
    // others belong to no path
    for (uint32_t b = 0; b < w.n; b++)
        if (w.owner[b] == NO_NODE && link_out_of_range(w, vol->fat[b]))
            vol->problems.push_back(
                {vol->image, true, b, out_of_range_text(w, vol->fat[b]), true});
}
