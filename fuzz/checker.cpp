// Fuzz target "checker": any bytes as an image file, read by the scan code
// that dvol_fsck and dvol_info share (scan_image), then every node's path
// (scan_path) and the way back from a path to its directory (scan_lookup),
// as dvol_info takes it. Nothing may crash, hang, touch memory outside its
// own or leak, and what the scan gives must hold together: the blocks split
// into used, free and lost; every node's parent comes before it; children
// lie inside the node list; the path of a directory leads back to it when
// its names are printable and each the first of its kind in its directory.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "scan.h"
#include "support.h"

namespace {

// A name that a path shows as itself and that scan_lookup reads back.
bool plain_name(const char *name) {
    const std::string n = name;
    if (n.empty() || n == "." || n == "..") return false;
    for (unsigned char c : n)
        if (c < 0x20 || c >= 0x7f || c == '\\' || c == '/') return false;
    return true;
}

// Which directories a path leads back to: those whose names, from the
// root down, are printable and each the first directory of its name in
// its parent (a path names the first of them). Parents come first, so one
// pass in node order settles every node.
std::vector<bool> reachable_by_path(const scan_volume &vol) {
    std::vector<bool> reach(vol.nodes.size(), false);
    reach[0] = true;
    for (size_t d = 0; d < vol.nodes.size(); d++) {
        const scan_node &dir = vol.nodes[d];
        std::set<std::string> names;
        for (uint32_t c = dir.child_begin; c < dir.child_end; c++) {
            const scan_node &child = vol.nodes[c];
            if (child.attr != SUB_ENTRY) continue;
            const bool first = names.insert(child.name).second;
            reach[c] = reach[d] && first && plain_name(child.name) && child.parent == d;
        }
    }
    return reach;
}

void check_tree(const scan_volume &vol) {
    const size_t n = vol.header.num_block;
    fuzz_check(vol.fat.size() == n && vol.kind.size() == n, "a walked scan has every block");
    fuzz_check(vol.used + vol.free_blocks + vol.lost == n, "the blocks split into used, free, lost");
    fuzz_check(!vol.nodes.empty() && vol.nodes[0].parent == 0, "the root is node 0");
    fuzz_check(vol.largest == NO_NODE ||
                   (vol.largest < vol.nodes.size() && vol.nodes[vol.largest].attr == FILE_ENTRY),
               "the largest is a file");
    for (size_t i = 0; i < vol.nodes.size(); i++) {
        const scan_node &node = vol.nodes[i];
        fuzz_check(i == 0 || node.parent < i, "a parent comes before its children");
        fuzz_check(node.child_begin <= node.child_end && node.child_end <= vol.nodes.size(),
                   "children lie inside the node list");
        fuzz_check(node.child_begin == node.child_end || node.child_begin > i,
                   "children come after their directory");
    }
    const std::vector<bool> reach = reachable_by_path(vol);
    for (size_t i = 0; i < vol.nodes.size(); i++) {
        const std::string path = scan_path(&vol, uint32_t(i));
        if (reach[i]) fuzz_check(scan_lookup(&vol, path) == i, "a directory's path leads back to it");
    }
    // paths that climb and stay: the root's parent is the root
    fuzz_check(scan_lookup(&vol, "/.././/..") == 0, "the root is its own parent");
    (void)scan_lookup(&vol, "/a/../b/./c");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_image_file("checker");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &image_file = fuzz_image_file("checker");
    fuzz_write_file(image_file, data, size);
    scan_volume vol;
    std::string why;
    const int r = scan_image(image_file.c_str(), &vol, &why);
    fuzz_check(r == 0 || r == SCAN_UNREADABLE, "a scan gives 0 or SCAN_UNREADABLE");
    if (r != 0) {
        fuzz_check(!why.empty(), "an unreadable image says why");
        return 0;
    }
    for (const scan_problem &p : vol.problems) fuzz_check(!p.what.empty(), "a problem says what");
    if (!vol.walked) {
        fuzz_check(!vol.problems.empty(), "an image not walked says why");
        return 0;
    }
    check_tree(vol);
    return 0;
}
