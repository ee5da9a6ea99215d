#include "diff_ops.h"

#include <climits>

#include "pattern.h"

namespace {

// A number below n (n > 0).
uint32_t below(std::mt19937 &gen, uint32_t n) { return gen() % n; }

bool chance(std::mt19937 &gen, uint32_t percent) { return below(gen, 100) < percent; }

template <typename T> const T &one_of(std::mt19937 &gen, const std::vector<T> &v) {
    return v[below(gen, uint32_t(v.size()))];
}

// Enough names for a directory of 1024-byte blocks to run past its first
// block (51 entries), few enough that a name comes back; for one crowded
// directory, enough for some hundreds.
std::string some_name(std::mt19937 &gen, Crowd crowd) {
    if (chance(gen, 3)) return "eightchr";  // the longest name allowed
    return "n" + std::to_string(below(gen, crowd == CROWD_ONE ? 320 : 96));
}

// A parent for a new entry: often the newest directory, so that the tree
// grows deep, often the root, so that one directory grows across blocks.
const std::string &some_parent(std::mt19937 &gen, const Tree &tree, Crowd crowd) {
    const uint32_t pick = below(gen, 10);
    if (crowd == CROWD_ONE && tree.dirs.size() > 1 && pick < 9) return tree.dirs[1];
    const bool crowd_root = crowd == CROWD_ROOT;
    if (pick < (crowd_root ? 8 : 2)) return tree.dirs.front();
    if (pick < (crowd_root ? 9 : 5)) return tree.dirs.back();
    return one_of(gen, tree.dirs);
}

std::string child(const std::string &dir, const std::string &name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Paths that resolve to nothing, or that no operation accepts.
std::string bad_path(std::mt19937 &gen, const Tree &tree) {
    static const std::vector<std::string> fixed = {
        "/", ".", "..", "/.", "/..", "/../n1", "/./n2", "", "n1", "n1/n2", "//", "/n1/",
        "//n1", "/ninechars", "/ninechars/n1", "/n1/ninechars", "/nothere/n1",
        "/eightchr9", "///n3//n4",
    };
    const uint32_t pick = below(gen, 6);
    if (pick == 0 && !tree.files.empty()) return one_of(gen, tree.files) + "/n1";
    if (pick == 1 && tree.dirs.size() > 1) return one_of(gen, tree.dirs) + "/.";
    if (pick == 2 && tree.dirs.size() > 1) return one_of(gen, tree.dirs) + "/..";
    if (pick == 3) return child(one_of(gen, tree.dirs), "ninechars");
    return one_of(gen, fixed);
}

std::string new_entry_path(std::mt19937 &gen, const Tree &tree, Crowd crowd) {
    if (chance(gen, 12)) return bad_path(gen, tree);
    // an existing name, of either kind: a duplicate or a clash of kinds
    if (chance(gen, 12) && !tree.files.empty()) return one_of(gen, tree.files);
    if (chance(gen, 8)) return one_of(gen, tree.dirs);
    return child(some_parent(gen, tree, crowd), some_name(gen, crowd));
}

// Half the time a file that holds data, so that appends and reads run
// along chains of many blocks.
std::string file_path(std::mt19937 &gen, const Tree &tree) {
    if (tree.files.empty() || chance(gen, 10)) {
        if (chance(gen, 50)) return one_of(gen, tree.dirs);  // not a file
        return bad_path(gen, tree);
    }
    std::vector<std::string> with_data;
    for (const auto &[path, len] : tree.lengths)
        if (len > 0) with_data.push_back(path);
    if (!with_data.empty() && chance(gen, 50)) return one_of(gen, with_data);
    return one_of(gen, tree.files);
}

std::string dir_path(std::mt19937 &gen, const Tree &tree) {
    if (chance(gen, 15)) {
        if (chance(gen, 50) && !tree.files.empty()) return one_of(gen, tree.files);
        return bad_path(gen, tree);
    }
    return one_of(gen, tree.dirs);
}

uint32_t known_length(const Tree &tree, const std::string &path) {
    auto it = tree.lengths.find(path);
    return it == tree.lengths.end() ? 0 : it->second;
}

// Appends of every size up to 3000 bytes, and ones that end exactly on a
// block boundary of the file.
int append_length(std::mt19937 &gen, uint32_t file_len, int block_size) {
    const uint32_t pick = below(gen, 10);
    if (pick < 1) return 0;
    if (pick < 5) return int(below(gen, 200));
    if (pick < 8) return int(below(gen, 3001));
    const uint32_t bs = uint32_t(block_size);
    return int(bs - file_len % bs + bs * below(gen, 3));
}

int read_start(std::mt19937 &gen, uint32_t file_len, int block_size) {
    switch (below(gen, 16)) {
    case 0: case 1: return int(file_len);
    case 2: case 3: return int(file_len) + 1 + int(below(gen, 3000));
    case 4: return below(gen, 2) ? -1 : INT_MIN;
    case 5: case 6: return block_size * int(below(gen, 4));
    default: return int(below(gen, file_len + 1));
    }
}

int read_length(std::mt19937 &gen) {
    switch (below(gen, 16)) {
    case 0: return 0;
    case 1: case 2: return INT_MAX;
    case 3: return below(gen, 2) ? -1 : INT_MIN;
    default: return int(below(gen, 4001));
    }
}

}  // namespace

std::string describe(const Op &op) {
    const std::string path = "(\"" + op.path + "\"";
    switch (op.kind) {
    case OP_MKDIR: return "fat_mkdir" + path + ")";
    case OP_MKFILE: return "fat_open" + path + ")";
    case OP_LS: return "fat_ls" + path + ")";
    case OP_WRITE: return "fat_write" + path + ", " + std::to_string(op.data.size()) + " bytes)";
    case OP_READ:
        return "fat_read" + path + ", start " + std::to_string(op.start) + ", length " +
               std::to_string(op.len) + ")";
    case OP_REMOUNT: return "remount";
    }
    return "?";
}

void note_success(Tree *tree, const Op &op) {
    switch (op.kind) {
    case OP_MKDIR: tree->dirs.push_back(op.path); break;
    case OP_MKFILE:
        tree->files.push_back(op.path);
        tree->lengths[op.path] = 0;
        break;
    case OP_WRITE: tree->lengths[op.path] += uint32_t(op.data.size()); break;
    case OP_LS:
    case OP_READ:
    case OP_REMOUNT: break;
    }
}

Op next_op(std::mt19937 &gen, const Tree &tree, int block_size, Crowd crowd) {
    const uint32_t pick = below(gen, 100);
    // one crowded directory: creations half the time, files mostly
    const bool one = crowd == CROWD_ONE;
    if (pick < 2) return Op{.kind = OP_REMOUNT};
    if (pick < (one ? 12 : 17))
        return Op{.kind = OP_MKDIR, .path = new_entry_path(gen, tree, crowd)};
    if (pick < (one ? 52 : 37))
        return Op{.kind = OP_MKFILE, .path = new_entry_path(gen, tree, crowd)};
    if (pick < (one ? 60 : 47)) {
        if (one && tree.dirs.size() > 1 && chance(gen, 50))
            return Op{.kind = OP_LS, .path = tree.dirs[1]};
        return Op{.kind = OP_LS, .path = dir_path(gen, tree)};
    }
    Op op{.kind = pick < 75 ? OP_WRITE : OP_READ, .path = file_path(gen, tree)};
    const uint32_t len = known_length(tree, op.path);
    if (op.kind == OP_WRITE) {
        const uint32_t seed = gen();  // apart: argument order is unspecified
        op.data = pattern(seed, size_t(append_length(gen, len, block_size)));
        return op;
    }
    op.start = read_start(gen, len, block_size);
    op.len = read_length(gen);
    return op;
}
