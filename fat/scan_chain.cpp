// The chains of the walk: following a FAT chain from its first block, claiming
// each block for the node it reaches, and judging the chain against the
// length that says how many blocks it needs.
#include "scan_walker.h"

namespace {

void claim(walker &w, uint32_t node, uint32_t b, uint64_t need, char kind, chain &c,
           std::vector<uint32_t> *list) {
    w.owner[b] = node;
    const bool needed = c.blocks < need;
    w.vol->kind[b] = needed ? kind : char(KIND_LOST);
    if (!needed && c.blocks == need) c.first_extra = b;
    if (needed) c.last_needed = b;
    if (needed && list != nullptr) list->push_back(b);
    c.blocks++;
    c.last = b;
}

}  // namespace

// A link that no chain could follow.
bool walk_link_out_of_range(const walker &w, uint32_t link) {
    return link != FAT_FREE && link != FAT_EOC && link >= w.n;
}

std::string walk_out_of_range_text(const walker &w, uint32_t link) {
    return "FAT link " + walk_num(link) + " out of range (" +
           scan_count(w.n, "block", "blocks") + ")";
}

chain walk_chain(walker &w, uint32_t node, uint32_t first, uint64_t need, char kind,
                 std::vector<uint32_t> *list) {
    chain c;
    if (first >= w.n) {
        walk_problem(w, node, true, first, "first block is out of range (" +
                                               scan_count(w.n, "block", "blocks") + ")");
        c.end = END_BROKEN;
        return c;
    }
    if (w.owner[first] != NO_NODE) {
        walk_problem(w, node, true, first,
                     "block in two chains (also in " + scan_path(w.vol, w.owner[first]) + ")");
        c.end = END_SHARED;
        return c;
    }
    const uint32_t *fat = w.fat;
    if (fat[first] == FAT_FREE)
        walk_problem(w, node, true, first, "first block is free in the FAT");
    for (uint32_t b = first;;) {
        claim(w, node, b, need, kind, c, list);
        const uint32_t link = fat[b];
        if (link == FAT_EOC) return c;
        if (walk_link_out_of_range(w, link))
            walk_problem(w, node, true, b, walk_out_of_range_text(w, link));
        // allocation would hand a free block out again under the chain
        else if (link != FAT_FREE && fat[link] == FAT_FREE)
            walk_problem(w, node, true, b,
                         "links to block " + walk_num(link) + ", which the FAT calls free");
        if (link == FAT_FREE || link >= w.n || fat[link] == FAT_FREE) {
            c.end = END_BROKEN;
            return c;
        }
        if (w.owner[link] == node) {
            walk_problem(w, node, true, b,
                         "chain loops (links back to block " + walk_num(link) + ")");
            c.end = END_LOOP;
            return c;
        }
        if (w.owner[link] != NO_NODE) {
            walk_problem(w, node, true, link,
                         "block in two chains (also in " + scan_path(w.vol, w.owner[link]) +
                             ")");
            c.end = END_SHARED;
            return c;
        }
        b = link;
    }
}

// A chain shorter than its length needs is damage; whole blocks past it are
// lost space only: an append or a creation cut short leaves them, and the
// next one re-links at the block that the length names.
void walk_judge_length(walker &w, uint32_t node, const chain &c, uint64_t need,
                       const std::string &claim_text) {
    const bool ended = c.end == END_CLEAN || c.end == END_BROKEN;
    if (ended && c.blocks > 0 && c.blocks < need)
        walk_problem(w, node, true, c.last,
                     claim_text + " needs " + scan_count(need, "block", "blocks") +
                         ", chain has " + walk_num(c.blocks));
    if (c.blocks > need) {
        walk_problem(w, node, true, c.first_extra,
                     "lost: " + scan_count(c.blocks - need, "block", "blocks") +
                         " linked past the " + walk_num(need) + " that " + claim_text +
                         " needs",
                     false);
    }
    // no need (a file of len 0) is mended at its entry, which lets go of
    // the whole chain
    const uint32_t cut = c.blocks > need ? c.last_needed : c.last;
    const bool cut_here = c.blocks > need || c.end != END_CLEAN;
    if (need == 0 || c.blocks == 0 || !cut_here) return;
    walk_mend(w, {.kind = MEND_LINK, .path = scan_path(w.vol, node),
                  .what = "block " + walk_num(cut) + ": chain cut after this block (its link was " +
                          walk_num(w.fat[cut]) + ")",
                  .block = cut, .value = FAT_EOC});
}
