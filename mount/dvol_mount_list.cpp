// readdir: one "P" gives every entry with its kind, length and id, so the
// kernel is handed the attributes with the names (READDIRPLUS) and a walk
// over the tree (find, ls -l) costs no lookup per entry.
//
// A listing comes from the server, and the server from an image that may
// be damaged: a name the kernel cannot take (one "/" in it makes the whole
// readdir fail with EIO) is left out, said once on standard error, and the
// rest of the directory is shown.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"
#include "protocol.h"
#include "shown.h"

namespace {

// Why "P" found no directory: ENSFD says only that none is there, and a
// file of that name makes it ENOTDIR.
int not_listed(mount_link *l, const char *path) {
    stat_reply r{};
    const int e = ask_stat(l, path, &r);
    if (e != 0) return e;
    return (r.kinds & STAT_DIR) != 0 ? -EIO : -ENOTDIR;
}

// Why the kernel cannot show name as the position-th entry of a listing,
// or null when it can. "." and ".." are the directory and its parent,
// which the volume keeps as its first two entries: elsewhere they would
// be a second directory of that name. A name longer than a volume's names
// (9 bytes without their zero) or with a control byte no lookup finds.
const char *unshowable(const std::string &name, size_t position) {
    if (name.empty()) return "it is empty";
    if ((name == "." || name == "..") && position >= 2)
        return "only the first two entries are \".\" and \"..\"";
    if (name.find('/') != std::string::npos) return "it holds a '/'";
    const int e = name_bytes_error(name);
    if (e == -ENAMETOOLONG) return "it is longer than 8 bytes";
    if (e != 0) return "it holds a control byte";
    return nullptr;
}

// Says on standard error that name is left out of the listing of path
// (the directory dir_id), unless that has been said already.
void say_left_out(left_out_names *l, const char *path, uint64_t dir_id, const std::string &name,
                  const char *why) {
    const std::lock_guard<std::mutex> hold(l->m);
    if (l->full || l->said.count({dir_id, name}) != 0) return;
    if (l->said.size() >= LEFT_OUT_SAID) {
        l->full = true;
        fprintf(stderr, "dvol_mount: more names are left out of listings than are said\n");
        return;
    }
    l->said.emplace(dir_id, name);
    fprintf(stderr, "dvol_mount: %s: the name \"%s\" is left out of the listing: %s\n", path,
            shown(name, shown_as::quoted).c_str(), why);
}

// One name shown per directory and file of that name, as "S" would
// describe it: the kinds joined, and for each kind the count or length
// and the id of its first entry, the one a lookup finds. Entries of
// neither kind (damage) no lookup finds either: left out unsaid.
std::vector<std::pair<std::string, stat_reply>> merged(mount_state *s, const char *path,
                                                       std::vector<node_entry> &nodes) {
    std::vector<std::pair<std::string, stat_reply>> shown;
    std::unordered_map<std::string, size_t> at;
    // the "." entry carries the directory's own id
    const uint64_t dir_id = nodes.empty() ? 0 : nodes[0].id;
    for (size_t i = 0; i < nodes.size(); i++) {
        node_entry &n = nodes[i];
        if (n.kind != STAT_DIR && n.kind != STAT_FILE) continue;
        if (const char *why = unshowable(n.name, i); why != nullptr) {
            say_left_out(&s->left_out, path, dir_id, n.name, why);
            continue;
        }
        auto [it, fresh] = at.try_emplace(n.name, shown.size());
        if (fresh) shown.push_back({std::move(n.name), stat_reply{}});
        stat_reply &r = shown[it->second].second;
        if ((r.kinds & n.kind) != 0) continue;
        r.kinds |= n.kind;
        if (n.kind == STAT_DIR) {
            r.entries = n.length;
            r.dir_id = n.id;
        } else {
            r.length = n.length;
            r.file_id = n.id;
        }
    }
    return shown;
}

// The listing handed to the kernel, each name remembered with what it
// shows (the caller holds the watch's hold).
int give(mount_state *s, const char *path, void *buf, fuse_fill_dir_t filler,
         std::vector<node_entry> &nodes) {
    const std::string dir(path);
    for (const auto &[name, r] : merged(s, path, nodes)) {
        struct stat st;
        fill_stat(s, r, &st);
        // "." and ".." are never looked up: FUSE passes on the inode number
        // and type given here (use_ino), without the plus
        const bool dots = name == "." || name == "..";
        if (!dots)
            watch_listed(&s->watch, dir, name, st.st_ino,
                         S_ISDIR(st.st_mode) ? STAT_DIR : STAT_FILE);
        const auto plus = dots ? static_cast<fuse_fill_dir_flags>(0) : FUSE_FILL_DIR_PLUS;
        if (filler(buf, name.c_str(), &st, 0, plus) != 0) return -ENOMEM;
    }
    return 0;
}

}  // namespace

int mount_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t off,
                  fuse_file_info *fi, fuse_readdir_flags flags) {
    (void)off;
    (void)fi;
    (void)flags;  // the attributes are given either way: FUSE uses them or not
    mount_state *s = state();
    windows_wait_under(&s->windows, path);  // the lengths with this mount's writes
    std::vector<node_entry> nodes;
    for (int tries = 0;; tries++) {
        nodes.clear();
        const uint64_t before = watch_before(&s->watch);
        const int e = ask_nodes(&s->link, path, &nodes);
        watch_hold h = watch_after(&s->watch, before);
        if (!h.current && tries < WATCH_ASK_AGAIN) continue;
        if (e != 0) {
            // the hold is never kept across a question to the server
            h.release();
            return e == -ENOENT ? not_listed(&s->link, path) : e;
        }
        return give(s, path, buf, filler, nodes);
    }
}
