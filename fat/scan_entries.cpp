// The checks of a directory's entries: its "." and "..", and every further
// entry, which becomes a node of the tree when it can be walked.
#include <cstring>

#include "scan_walker.h"

namespace {

// A byte that scan_name escapes shows as hex, so the name a/b reads 'a\x2fb' and the message stays
// on one line.
std::string quoted(const char *name) { return "'" + scan_name(name) + "'"; }

// What is wrong with a name that is stored whole (terminated, not empty):
// a byte that a path would split at, or one that no line could show.
std::string name_fault(const char *name) {
    // Stops at the first faulty byte, so a name yields one fault at most; the bound of 9 ends the
    // loop when no 0 does.
    for (size_t i = 0; i < 9 && name[i] != '\0'; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/') return "name " + quoted(name) + " holds a '/'";
        if (name_byte_is_control(c)) return "name " + quoted(name) + " holds a control byte";
    }
    // An empty name also ends here without a fault; walk_check_entry reports that case itself.
    return "";
}

// The changes of a directory's own "." or "..": the entry as it should
// read, written whole when any field differs.
void mend_dot_entry(walker &w, uint32_t node, uint32_t first, uint32_t pos,
                    const dir_entry &was, const char *name, uint32_t index, uint32_t len) {
    dir_entry want = was;
    // walk_named ignores bytes behind the terminating 0, so leftovers there do not by themselves
    // cause a rewrite.
    if (!walk_named(was, name)) {
        // The whole field is cleared first, or the tail of a longer old name would stay behind the
        // new one.
        memset(want.name, 0, sizeof want.name);
        memcpy(want.name, name, strlen(name));
    }
    want.attr = SUB_ENTRY;
    want.index = index;
    want.len = len;
    // Both dot entries of a directory come through here, and sound ones must add no mend.
    if (memcmp(&want, &was, sizeof want) == 0) return;
    walk_mend(w, {.kind = MEND_ENTRY, .path = scan_path(w.vol, node),
                  .what = "block " + walk_num(first) + ": " + quoted(name) +
                          " rewritten (index " + walk_num(index) + ", len " + walk_num(len) +
                          ")",
                  .at = walk_block_at(w, first) + uint64_t{pos} * ENTRY_SIZE, .entry = want});
}

}  // namespace

// The bound lets a name that fills its field without a 0 be compared; "." does not match "..",
// since the 0 counts too.
bool walk_named(const dir_entry &e, const char *name) {
    return strncmp(e.name, name, sizeof e.name) == 0;
}

// Kept apart from walk_check_dot because the len to write is known only after the chain is
// followed. With three entries walked, a len of 70 arrives here as 60.
void walk_mend_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot,
                   uint32_t len) {
    mend_dot_entry(w, node, first, 0, dot, ".", first, len);
}

// Only reports, field by field, so one entry can give several problems; the caller goes on to walk
// the directory regardless.
void walk_check_dot(walker &w, uint32_t node, uint32_t first, const dir_entry &dot) {
    if (!walk_named(dot, "."))
        walk_problem(w, node, true, first, "entry 0 is " + quoted(dot.name) + ", not '.'");
    if (dot.attr != SUB_ENTRY)
        walk_problem(w, node, true, first,
                     "'.' has attr " + walk_num(uint8_t(dot.attr)) + ", not 3");
    if (dot.index != first)
        walk_problem(w, node, true, first,
                     "'.' index " + walk_num(dot.index) + ", not the directory's own block " +
                         walk_num(first));
    // One len gives one problem: 30 is told as below 40 only, 50 as no multiple of 20.
    if (dot.len < 2 * ENTRY_SIZE)
        walk_problem(w, node, true, first, "'.' len " + walk_num(dot.len) + " is below 40");
    else if (dot.len % ENTRY_SIZE != 0)
        walk_problem(w, node, true, first,
                     "'.' len " + walk_num(dot.len) + " is not a multiple of 20");
}

void walk_check_dotdot(walker &w, uint32_t node, uint32_t first, const dir_entry &up) {
    // The root is its own parent, so its ".." must name block 0.
    const uint32_t parent_first = w.vol->nodes[w.vol->nodes[node].parent].first;
    if (!walk_named(up, ".."))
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
    // Unlike ".", the wanted values do not depend on the chain, so check and mend share one call.
    mend_dot_entry(w, node, first, 1, up, "..", parent_first, 2 * ENTRY_SIZE);
}

// Adds one node at most, and none when the entry is voided. The caller takes the nodes added
// during its loop as the directory's children, so nothing else may be appended here.
void walk_check_entry(walker &w, uint32_t node, uint32_t b, uint64_t k, uint64_t at,
                      const dir_entry &e, seen_names &seen) {
    const std::string where = "entry " + walk_num(k) + ": ";
    bool bad_name = false;
    auto bad = [&](std::string what) {
        walk_problem(w, node, true, b, where + std::move(what));
        bad_name = true;
    };
    // the entry leaves the tree: an empty file under a new name, its blocks
    // lost and then freed
    auto void_entry = [&](const std::string &was) {
        walk_mend(w, {.kind = MEND_VOID, .path = scan_path(w.vol, node),
                      .what = where + was + " made an empty file named", .at = at, .dir = node});
    };
    if (e.name[0] == '\0') bad("empty name");
    if (e.name[sizeof e.name - 1] != '\0')
        bad("name longer than 8 characters (no terminating 0)");
    // Voided rather than renamed, and before the attr check, so that the entry gets a single mend.
    // scan_lookup treats both names as steps, so a node called that could not be looked up.
    if (walk_named(e, ".") || walk_named(e, "..")) {
        walk_problem(w, node, true, b, where + "name " + quoted(e.name) + " out of place");
        void_entry(quoted(e.name));
        return;
    }
    // One byte more than the stored field, so the copy ends in a 0 even when the field does not.
    char name[10] = {};
    memcpy(name, e.name, sizeof e.name);
    if (const std::string fault = name_fault(name); !fault.empty()) bad(fault);
    if (e.attr != SUB_ENTRY && e.attr != FILE_ENTRY) {
        walk_problem(w, node, true, b,
                     where + quoted(name) + " has attr " + walk_num(uint8_t(e.attr)) +
                         ", neither 2 (file) nor 3 (directory)");
        void_entry(quoted(name));
        return;
    }
    const bool is_dir = e.attr == SUB_ENTRY;
    auto &names = is_dir ? seen.dirs : seen.files;
    // A file and a directory may share a name, as each kind has its own map. A repeat leaves the
    // first entry's number in place for the message.
    const auto [it, fresh] = names.emplace(name, k);
    if (!fresh)
        bad(std::string("second ") + (is_dir ? "directory" : "file") + " named " + quoted(name) +
            " (the first is entry " + walk_num(it->second) + ")");
    // Waits for all name checks, so an entry that is both empty and a duplicate gives two problems
    // but one mend.
    if (bad_name)
        walk_mend(w, {.kind = MEND_NAME, .path = scan_path(w.vol, node),
                      .what = where + "name " + quoted(name) + " changed to", .at = at,
                      .dir = node});
    // A directory's real length stands in its own "." entry; here the len is fixed. A file's len
    // is judged later, against its chain.
    if (is_dir && e.len != 2 * ENTRY_SIZE) {
        walk_problem(w, node, true, b,
                     where + "directory " + quoted(name) + " has len " + walk_num(e.len) +
                         ", not 40");
        walk_mend(w, {.kind = MEND_LEN, .path = scan_path(w.vol, node),
                      .what = where + "directory " + quoted(name) + " len " + walk_num(e.len) +
                              " set to 40",
                      .at = at, .value = 2 * ENTRY_SIZE});
    }
    // Made even when the name is bad, so that the walk still claims the entry's blocks. The first
    // block is not range-checked yet; walk_directory and walk_chain do that. A directory's len
    // stays 0 until its "." is read.
    scan_node child{.parent = node, .name = {}, .attr = e.attr, .first = e.index,
                    .entry_at = at, .len = is_dir ? 0 : e.len, .blocks = 0, .child_begin = 0,
                    .child_end = 0};
    memcpy(child.name, name, sizeof child.name);
    // This may move the whole vector, so callers must hold node numbers, not references, across
    // the call.
    w.vol->nodes.push_back(child);
}
