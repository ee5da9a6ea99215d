#include "get_walk.h"

#include <unordered_map>

#include "names.h"
#include "protocol.h"
#include "reasons.h"
#include "volume_path.h"

namespace {

// A directory on the way from the operand down to the one being listed.
struct on_the_way {
    uint64_t id;
    std::string path;
};

void lay_out(get_walk *w, const std::string &vol, const vol_node &node, const std::string &to,
             const std::string &name, int parent, std::vector<on_the_way> *way);

// Why a file of length bytes is not laid out, or "".
std::string bytes_refusal(const get_walk &w, uint32_t length) {
    // a sound volume's files together fit in it: a length past that comes
    // from a looping chain or from no server of ours
    if (length > w.capacity)
        return "a length of " + std::to_string(length) + " bytes, more than the volume's " +
               std::to_string(w.capacity);
    if (w.plan.bytes + length > w.capacity)
        return "the files listed pass the volume's " + std::to_string(w.capacity) + " bytes";
    return "";
}

// The entries of a listing, one for each name and kind, its own "." and
// ".." left out; the others are refused inside the directory item here.
struct named {
    std::string name;
    const vol_node *dir = nullptr;
    const vol_node *file = nullptr;
};
std::vector<named> by_name(get_walk *w, const std::string &vol,
                           const std::vector<vol_listed> &listed, int here) {
    std::vector<named> out;
    std::unordered_map<std::string, size_t> where;  // name -> its index in out
    bool dot = false;
    bool dot_dot = false;
    for (const vol_listed &e : listed) {
        // every directory lists itself and its parent once; a further "."
        // or ".." is refused by its name
        bool *own = e.name == "." ? &dot : e.name == ".." ? &dot_dot : nullptr;
        if (own != nullptr && !*own && e.node.kinds == STAT_DIR) {
            *own = true;
            continue;
        }
        const std::string child = joined(vol, e.name);
        if (e.node.kinds != STAT_DIR && e.node.kinds != STAT_FILE) {
            plan_refuse(&w->plan, here, child, "a damaged entry, neither file nor directory");
            continue;
        }
        // a listing may hold as many entries as the volume: no search of
        // the names so far for each
        const auto [at, added] = where.try_emplace(e.name, out.size());
        if (added) out.push_back(named{.name = e.name});
        named &n = out[at->second];
        const vol_node **slot = e.node.kinds == STAT_DIR ? &n.dir : &n.file;
        if (*slot != nullptr) {
            plan_refuse(&w->plan, here, child, "listed twice");
            continue;
        }
        *slot = &e.node;
    }
    return out;
}

// Lays out the entries listed in the directory vol as the directory item
// here's contents.
void lay_out_contents(get_walk *w, const std::string &vol, const std::vector<vol_listed> &listed,
                      const std::string &to, int here, std::vector<on_the_way> *way) {
    for (const named &n : by_name(w, vol, listed, here)) {
        const std::string child = joined(vol, n.name);
        const std::string why = host_name_refusal(n.name);
        if (!why.empty()) {
            plan_refuse(&w->plan, here, child, why);
            continue;
        }
        if (n.dir != nullptr && n.file != nullptr)
            plan_refuse(&w->plan, here, child + " (the file)",
                        "a directory of the same name is copied");
        lay_out(w, child, n.dir != nullptr ? *n.dir : *n.file, joined(to, n.name), n.name, here,
                way);
        if (w->lost()) return;
    }
}

// Lists the directory vol, of which node is known, below the directories
// on the way: false, with vol refused inside the directory item parent,
// when the walk must not go into it.
bool listed_in(get_walk *w, const std::string &vol, const vol_node &node, int parent,
               const std::vector<on_the_way> &way, std::vector<vol_listed> *listed) {
    // the server refuses a longer path: a deeper tree than that is no
    // volume's, and the walk's depth stays bounded with it
    if (vol.size() > WIRE_PATH_MAX) {
        plan_refuse(&w->plan, parent, vol,
                    "a path longer than the volume's " + std::to_string(WIRE_PATH_MAX) + " bytes");
        return false;
    }
    for (const on_the_way &up : way)
        if (node.dir_id != 0 && up.id == node.dir_id) {
            plan_refuse(&w->plan, parent, vol, "a cycle: " + vol + " is " + up.path + " again");
            return false;
        }
    const int32_t r = w->list(vol, listed);
    if (r != 0) {
        plan_refuse(&w->plan, parent, vol, volume_reason(r));
        return false;
    }
    w->entries += listed->size();
    if (w->entries * WIRE_ENTRY_SIZE > w->capacity) {
        plan_refuse(&w->plan, parent, vol, "more entries listed than the volume holds");
        return false;
    }
    return true;
}

// Lays out vol, of which node is known, as the host name name (to, as
// shown) inside the directory item parent.
void lay_out(get_walk *w, const std::string &vol, const vol_node &node, const std::string &to,
             const std::string &name, int parent, std::vector<on_the_way> *way) {
    const bool directory = w->recursive && (node.kinds & STAT_DIR) != 0;
    if (!directory && (node.kinds & STAT_FILE) == 0)
        return plan_refuse(&w->plan, parent, vol,
                           w->stream ? "a directory: only files go to standard output"
                                     : "a directory (-r copies trees)");
    if (!directory) {
        const std::string why = bytes_refusal(*w, node.length);
        if (!why.empty()) return plan_refuse(&w->plan, parent, vol, why);
        plan_add(&w->plan,
                 {.from = vol, .to = to, .name = name, .size = node.length, .parent = parent});
        return;
    }
    std::vector<vol_listed> listed;
    if (!listed_in(w, vol, node, parent, *way, &listed)) return;
    const int here = plan_add(
        &w->plan, {.from = vol, .to = to, .name = name, .directory = true, .parent = parent});
    way->push_back({.id = node.dir_id, .path = vol});
    lay_out_contents(w, vol, listed, to, here, way);
    way->pop_back();
}

// Lays out the root's contents as the top items, each under its own name in
// the destination folder: the root has no name to make a folder of, so it
// is copied as "cp -r src/. dst" copies src.
void lay_out_root_contents(get_walk *w, const std::string &source, const std::string &dest) {
    vol_node node{};
    const int32_t r = w->stat("/", &node);
    if (r != 0) return plan_refuse(&w->plan, -1, source, volume_reason(r));
    if ((node.kinds & STAT_DIR) == 0)
        return plan_refuse(&w->plan, -1, source, host_name_refusal(""));
    if (!w->recursive) return plan_refuse(&w->plan, -1, source, "a directory (-r copies trees)");
    std::vector<on_the_way> way;
    std::vector<vol_listed> listed;
    if (!listed_in(w, "/", node, -1, way, &listed)) return;
    way.push_back({.id = node.dir_id, .path = "/"});
    lay_out_contents(w, "/", listed, dest, -1, &way);
}

void lay_out_operand(get_walk *w, const std::string &source, const std::string &dest, bool into) {
    const std::string vol = path_trimmed(source);
    if (into && vol == "/") return lay_out_root_contents(w, source, dest);
    // standard output takes the bytes without a name
    const std::string name = w->stream ? "" : into ? path_last_name(vol) : dest;
    if (into && !w->stream) {
        const std::string why = host_name_refusal(name);
        if (!why.empty()) return plan_refuse(&w->plan, -1, source, why);
    }
    vol_node node{};
    const int32_t r = w->stat(vol, &node);
    if (r != 0) return plan_refuse(&w->plan, -1, source, volume_reason(r));
    // the host has room for one of the two under the name: the directory
    // holds more
    if (w->recursive && node.kinds == (STAT_DIR | STAT_FILE))
        plan_refuse(&w->plan, -1, vol + " (the file)", "a directory of the same name is copied");
    std::vector<on_the_way> way;
    lay_out(w, vol, node, into ? joined(dest, name) : dest, name, -1, &way);
}

}  // namespace

void get_lay_out(get_walk *w, const std::vector<std::string> &sources, const std::string &dest,
                 bool into, const std::string &not_into) {
    for (const std::string &source : sources) {
        if (!not_into.empty()) {
            plan_refuse(&w->plan, -1, source, not_into);
            continue;
        }
        lay_out_operand(w, source, dest, into);
        if (w->lost()) return;  // said once, for this operand
    }
}
