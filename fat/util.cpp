// Path resolution: from the root along an absolute path, to where the
// calling operation goes on.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
// after <cstring>: the POSIX basename macro of <libgen.h> must win over the
// GNU basename of <cstring>, which gives "" for "/a/" instead of "a"
#include <libgen.h>

#include "util.h"

namespace {

// split on a copy of path: dirname and basename may write into it
path_part split(const char *path, char *(*rule)(char *)) {
    path_part p;
    p.copy.reset(strdup(path));
    if (p.copy) p.name = rule(p.copy.get());
    return p;
}

char *parent_rule(char *path) { return dirname(path); }
char *last_rule(char *path) { return basename(path); }

bool too_long(std::string_view name) { return name.size() > size_t(MAX_LEN_NAME); }

// A directory path's components are what repeated dirname/basename would
// peel off it. Slashes only make the root (the dirname of "//" is "//"
// itself, so peeling would never end there).

// The component that ends at or before end, last to first; empty when none.
std::string_view component_before(std::string_view dir, size_t &end) {
    while (end > 0 && dir[end - 1] == '/') end--;
    size_t start = end;
    while (start > 0 && dir[start - 1] != '/') start--;
    std::string_view part = dir.substr(start, end - start);
    end = start;
    return part;
}

}  // namespace

path_part path_parent(const char *path) { return split(path, parent_rule); }
path_part path_last(const char *path) { return split(path, last_rule); }

std::string_view component_after(std::string_view dir, size_t &i) {
    while (i < dir.size() && dir[i] == '/') i++;
    size_t start = i;
    while (i < dir.size() && dir[i] != '/') i++;
    return dir.substr(start, i - start);
}

// Resolves the directory part of a path to the "." entry of the directory
// it names, in *at. Every component is length-checked, from
// the last back to the first, before the first lookup; a relative path is
// refused only after that; the lookups then run from the first component to
// the last. This is the order that peeling the path recursively with
// dirname/basename gives, walked in two loops over the one string so that a
// path of many components costs neither stack nor memory.
static int percorso(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, uint64_t *at) {
    const std::string_view dir(path);
    // dirname gives "." exactly when no slash leads
    const bool relative = dir.empty() || dir.front() != '/';
    for (size_t end = dir.size(); end > 0;)
        if (too_long(component_before(dir, end))) return ENTL;
    if (relative) return EBADARG;
    size_t i = 0;
    for (std::string_view part = component_after(dir, i); !part.empty();
         part = component_after(dir, i)) {
        char name[MAX_LEN_NAME + 1] = {};
        memcpy(name, part.data(), part.size());
        int r = find(dev, f_ctrl, *at, name, ACT_CD, at);
        if (r != 0) return r;
    }
    return 0;
}

// parsing, and parsing_file when file is given.
static int resolve(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
                   uint64_t *at, file_at *file) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (!known_action(azione)) return EBADARG;
    // the root's "." entry opens block 0
    *at = f_ctrl->blk_base;

    path_part dir = path_parent(path);
    if (dir.name == nullptr) return ESYS;
    int r = percorso(dev, f_ctrl, dir.name, at);
    dir = path_part{};
    if (r != 0) return r;

    const path_part base = path_last(path);
    if (base.name == nullptr) return ESYS;
    if (too_long(base.name)) return ENTL;
    if (azione == ACT_MKDIR || azione == ACT_MKFILE) return 0;
    return find(dev, f_ctrl, *at, base.name, azione, at, nullptr, file);
}

int parsing(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
            uint64_t *at) {
    uint64_t here = 0;
    int r = resolve(dev, f_ctrl, path, azione, &here, nullptr);
    if (r == 0 && at != nullptr) *at = here;
    return r;
}

int parsing_file(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, Action azione,
                 file_at *file) {
    if (azione != ACT_WRITE && azione != ACT_READ) return EBADARG;
    uint64_t here = 0;
    return resolve(dev, f_ctrl, path, azione, &here, file);
}

