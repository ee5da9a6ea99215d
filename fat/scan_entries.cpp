// The checks of a directory's entries: its "." and "..", and every further
// entry, which becomes a node of the tree when it can be walked.
#include <cstring>

#include "scan_walker.h"

namespace {

std::string quoted(const char *name) { return "'" + scan_name(name) + "'"; }

bool named(const dir_entry &e, const char *name) {
    return strncmp(e.name, name, sizeof e.name) == 0;
}

}  // namespace

void walk_check_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot) {
    if (!named(dot, "."))
        walk_problem(w, node, true, first, "entry 0 is " + quoted(dot.name) + ", not '.'");
    if (dot.attr != SUB_ENTRY)
        walk_problem(w, node, true, first,
                     "'.' has attr " + walk_num(uint8_t(dot.attr)) + ", not 3");
    if (dot.index != first)
        walk_problem(w, node, true, first,
                     "'.' index " + walk_num(dot.index) + ", not the directory's own block " +
                         walk_num(first));
    if (dot.len < 2 * ENTRY_SIZE)
        walk_problem(w, node, true, first, "'.' len " + walk_num(dot.len) + " is below 40");
    else if (dot.len % ENTRY_SIZE != 0)
        walk_problem(w, node, true, first,
                     "'.' len " + walk_num(dot.len) + " is not a multiple of 20");
}

void walk_check_dotdot(walker &w, uint32_t node, uint32_t first, const dir_entry &up) {
    const uint32_t parent_first = w.vol->nodes[w.vol->nodes[node].parent].first;
    if (!named(up, ".."))
        walk_problem(w, node, true, first, "entry 1 is " + quoted(up.name) + ", not '..'");
    if (up.attr != SUB_ENTRY)
        walk_problem(w, node, true, first,
                     "'..' has attr " + walk_num(uint8_t(up.attr)) + ", not 3");
    if (up.index != parent_first)
        walk_problem(w, node, true, first,
                     "'..' index " + walk_num(up.index) + ", not the parent's block " +
                         walk_num(parent_first));
    if (up.len != 2 * ENTRY_SIZE)
        walk_problem(w, node, true, first, "'..' len " + walk_num(up.len) + ", not 40");
}

void walk_check_entry(walker &w, uint32_t node, uint32_t b, uint64_t k, const dir_entry &e,
                      seen_names &seen) {
    const std::string at = "entry " + walk_num(k) + ": ";
    if (e.name[0] == '\0') walk_problem(w, node, true, b, at + "empty name");
    if (e.name[sizeof e.name - 1] != '\0')
        walk_problem(w, node, true, b, at + "name longer than 8 characters (no terminating 0)");
    if (named(e, ".") || named(e, "..")) {
        walk_problem(w, node, true, b, at + "name " + quoted(e.name) + " out of place");
        return;
    }
    char name[10] = {};
    memcpy(name, e.name, sizeof e.name);
    if (e.attr != SUB_ENTRY && e.attr != FILE_ENTRY) {
        walk_problem(w, node, true, b,
                     at + quoted(name) + " has attr " + walk_num(uint8_t(e.attr)) +
                         ", neither 2 (file) nor 3 (directory)");
        return;
    }
    const bool is_dir = e.attr == SUB_ENTRY;
    auto &names = is_dir ? seen.dirs : seen.files;
    const auto [it, fresh] = names.emplace(name, k);
    if (!fresh)
        walk_problem(w, node, true, b,
                     at + "second " + (is_dir ? "directory" : "file") + " named " +
                         quoted(name) + " (the first is entry " + walk_num(it->second) + ")");
    if (is_dir && e.len != 2 * ENTRY_SIZE)
        walk_problem(w, node, true, b,
                     at + "directory " + quoted(name) + " has len " + walk_num(e.len) +
                         ", not 40");
    scan_node child{.parent = node, .name = {}, .attr = e.attr, .first = e.index,
                    .len = is_dir ? 0 : e.len, .blocks = 0, .child_begin = 0, .child_end = 0};
    memcpy(child.name, name, sizeof child.name);
    w.vol->nodes.push_back(child);
}
