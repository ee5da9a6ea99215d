// Volume paths of the nodes that the walk found, and the way back from a
// path to its directory node.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "scan.h"

std::string scan_name(const char *name) {
    std::string out;
    // a damaged name may hold any byte: keep each printed line one line,
    // and a path one component per name
    for (size_t i = 0; i < 9 && name[i] != '\0'; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '/') {
            out += char(c);
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

std::string scan_path(const scan_volume *vol, uint32_t node) {
    if (node == 0) return "/";
    // a child is always made after its parent, so the climb ends at node 0
    std::vector<uint32_t> up;
    for (uint32_t at = node; at != 0; at = vol->nodes[at].parent) up.push_back(at);
    std::string path;
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        path += "/" + scan_name(vol->nodes[*it].name);
    return path;
}

uint32_t scan_lookup(const scan_volume *vol, const std::string &path) {
    if (path.empty() || path[0] != '/') return NO_NODE;
    uint32_t at = 0;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = vol->nodes[at].parent;
            continue;
        }
        const scan_node &dir = vol->nodes[at];
        const auto begin = vol->nodes.begin() + dir.child_begin;
        const auto end = vol->nodes.begin() + dir.child_end;
        const auto found = std::find_if(begin, end, [&](const scan_node &c) {
            return c.attr == SUB_ENTRY && part == c.name;
        });
        if (found == end) return NO_NODE;
        at = uint32_t(found - vol->nodes.begin());
    }
    return at;
}

std::string scan_problem_text(const scan_problem &p) {
    std::string text = p.path + ": ";
    if (p.has_block) text += "block " + std::to_string(p.block) + ": ";
    return text + p.what;
}
