// readdir: one "P" gives every entry with its kind and length, so the
// kernel is handed the attributes with the names (READDIRPLUS) and a walk
// over the tree (find, ls -l) costs no lookup per entry.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"
#include "protocol.h"

namespace {

// Why "P" found no directory: ENSFD says only that none is there, and a
// file of that name makes it ENOTDIR.
int not_listed(mount_link *l, const char *path) {
    stat_reply r{};
    const int e = ask_stat(l, path, &r);
    if (e != 0) return e;
    return (r.kinds & STAT_DIR) != 0 ? -EIO : -ENOTDIR;
}

// One name shown per directory and file of that name, as "S" would
// describe it: the kinds joined, the directory's count, the file's length.
std::vector<std::pair<std::string, stat_reply>> merged(std::vector<node_entry> &nodes) {
    std::vector<std::pair<std::string, stat_reply>> shown;
    std::unordered_map<std::string, size_t> at;
    for (node_entry &n : nodes) {
        // a damaged entry of neither kind, or an empty name, no lookup finds
        if (n.name.empty() || (n.kind != STAT_DIR && n.kind != STAT_FILE)) continue;
        auto [it, fresh] = at.try_emplace(n.name, shown.size());
        if (fresh) shown.push_back({std::move(n.name), stat_reply{}});
        stat_reply &r = shown[it->second].second;
        r.kinds |= n.kind;
        if (n.kind == STAT_DIR) r.entries = n.length;
        else r.length = n.length;
    }
    return shown;
}

}  // namespace

int mount_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t off,
                  fuse_file_info *fi, fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;  // the attributes are given either way: FUSE uses them or not
    mount_state *s = state();
    std::vector<node_entry> nodes;
    const int e = ask_nodes(&s->link, path, &nodes);
    if (e == -ENOENT) return not_listed(&s->link, path);
    if (e != 0) return e;
    for (const auto &[name, r] : merged(nodes)) {
        struct stat st;
        fill_stat(s, r, &st);
        // "." and ".." are never looked up, so FUSE would pass on the inode
        // number given here, and readdir skips an entry of inode 0: without
        // the plus, FUSE numbers them itself
        const bool dots = name == "." || name == "..";
        const auto plus = dots ? static_cast<fuse_fill_dir_flags>(0) : FUSE_FILL_DIR_PLUS;
        if (filler(buf, name.c_str(), &st, 0, plus) != 0) return -ENOMEM;
    }
    return 0;
}
