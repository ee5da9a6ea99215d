// Path resolution: from the root along an absolute path, leaving the image
// stream where the calling operation goes on; and, for a creation, the room
// for the new entry at the end of its parent directory.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
// after <cstring>: the POSIX basename macro of <libgen.h> must win over the
// GNU basename of <cstring>, which gives "" for "/a/" instead of "a"
#include <libgen.h>

#include "dir_index.h"
#include "entry.h"
#include "stream.h"
#include "util.h"

namespace {

using owned_chars = std::unique_ptr<char, decltype(&free)>;

owned_chars copy_of(const char *path) { return owned_chars(strdup(path), &free); }

bool known_action(Action azione) { return azione <= ACT_READ; }

bool seek_to(FILE *fs, long offset) { return seek_image(fs, offset); }

// An entry's name as stored: at most its 9 bytes, even when a damaged image
// leaves no zero among them.
bool name_is(const dir_entry &e, const char *path) {
    return std::string_view(e.name, strnlen(e.name, sizeof e.name)) == path;
}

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

// The component that starts at or after i, first to last; empty when none.
std::string_view component_after(std::string_view dir, size_t &i) {
    while (i < dir.size() && dir[i] == '/') i++;
    size_t start = i;
    while (i < dir.size() && dir[i] != '/') i++;
    return dir.substr(start, i - start);
}

}  // namespace

// Resolves the directory part of a path, leaving the stream at the "."
// entry of the directory it names. Every component is length-checked, from
// the last back to the first, before the first lookup; a relative path is
// refused only after that; the lookups then run from the first component to
// the last. This is the order that peeling the path recursively with
// dirname/basename gives, walked in two loops over the one string so that a
// path of many components costs neither stack nor memory.
static int percorso(FILE *fs, fat_ctrl *f_ctrl, const char *path) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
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
        int r = find(fs, f_ctrl, name, ACT_CD, nullptr);
        if (r != 0) return r;
    }
    return 0;
}

// parsing, and parsing_file when file is given.
static int resolve(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                   file_at *file) {
    if (fs == nullptr || f_ctrl == nullptr || path == nullptr) return EBADARG;
    if (!known_action(azione)) return EBADARG;
    // the operation's first move: the stream may have just been flushed, and
    // then only the kernel knows where it stands, so asking would cost a call
    if (fseek(fs, f_ctrl->blk_base, SEEK_SET) != 0) return ERBD;

    owned_chars dir_copy = copy_of(path);
    if (!dir_copy) return ESYS;
    int r = percorso(fs, f_ctrl, dirname(dir_copy.get()));
    dir_copy.reset();
    if (r != 0) return r;

    owned_chars base_copy = copy_of(path);
    if (!base_copy) return ESYS;
    const char *base = basename(base_copy.get());
    if (too_long(base)) return ENTL;
    if (azione == ACT_MKDIR || azione == ACT_MKFILE) return 0;
    return find(fs, f_ctrl, base, azione, nullptr, file);
}

int parsing(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione) {
    return resolve(fs, f_ctrl, path, azione, nullptr);
}

int parsing_file(FILE *fs, fat_ctrl *f_ctrl, const char *path, Action azione,
                 file_at *file) {
    if (azione != ACT_WRITE && azione != ACT_READ) return EBADARG;
    return resolve(fs, f_ctrl, path, azione, file);
}

namespace {

// find over an index: 0 or a code as the walk gives it, with the stream
// where the walk would leave it; false in *done when the index turns out
// stale (a file's entry no longer reads as indexed), having dropped it, so
// that the walk decides.
int find_indexed(FILE *fs, fat_ctrl *f_ctrl, uint32_t first, dir_index *ix, const dir_ahead &a,
                 const char *name, Action azione, dir_walk *end, file_at *file, bool *done) {
    *done = true;
    switch (azione) {
    case ACT_CD: {
        const dir_slot *s = dir_index_lookup(f_ctrl, ix, name, SUB_ENTRY);
        if (s == nullptr) return ENSFD;
        if (s->index >= f_ctrl->b_sector.num_block) return ERFCD;
        return seek_to(fs, block_offset(f_ctrl, s->index)) ? 0 : ERBD;
    }
    case ACT_MKDIR:
    case ACT_MKFILE: {
        const char kind = azione == ACT_MKDIR ? SUB_ENTRY : FILE_ENTRY;
        if (dir_index_lookup(f_ctrl, ix, name, kind) != nullptr) return EFDAE;
        if (!seek_to(fs, long(ix->end_at))) return ERBD;
        if (end != nullptr) *end = dir_index_tail(*ix);
        return 0;
    }
    case ACT_WRITE:
    case ACT_READ:
        break;
    }
    const dir_slot *s = dir_index_lookup(f_ctrl, ix, name, FILE_ENTRY);
    if (s == nullptr) return ENSFD;
    // a file's first block and length change with every append: the entry
    // itself says them
    const long at = long(s->at);
    dir_entry e{};
    if ((read_ahead_entry(a, at, &e) || (seek_to(fs, at) && read_entry(fs, &e))) &&
        e.attr == FILE_ENTRY && memcmp(e.name, s->name, sizeof e.name) == 0) {
        if (file != nullptr) {
            *file = file_at{.e = e, .at = at};
            return 0;
        }
        return seek_to(fs, at) ? 0 : ERBD;
    }
    dir_index_forget(f_ctrl, first);
    *done = false;
    return 0;
}

// find's walk over the directory whose "." entry dot lies at fs_pos, ahead
// having read it.
//
// A walk that may build an index goes on past what it looks for, to the
// directory's end; what it found, and where, is kept aside. Damage met on
// that further way costs the index, never the result.
int find_walked(FILE *fs, fat_ctrl *f_ctrl, dir_ahead *a, long fs_pos, const dir_entry &dot,
                const char *name, Action azione, dir_walk *end, file_at *file) {
    const uint32_t num_block = f_ctrl->b_sector.num_block;
    const uint32_t numero_entry = dot.len / ENTRY_SIZE;
    dir_build build;
    bool building = dir_index_may_build(f_ctrl, fs_pos, dot);
    dir_walk w = dir_walk_start(dot.index);
    dir_entry e{};
    bool found = false;
    int early = 0;         // EFDAE, once the walk has met it
    dir_entry hit{};       // the entry found
    long hit_end = -1;     // just past it
    uint32_t k = 1;
    for (; k < numero_entry && (building || (!found && early == 0)); k++) {
        int r = dir_walk_read(fs, f_ctrl, &w, a, numero_entry - k, &e);
        if (r != 0) {
            if (!found && early == 0) return r;
            building = false;
            break;
        }
        if (building) dir_build_note(&build, w, e, a->pos - long(ENTRY_SIZE));
        if (found || early != 0 || !name_is(e, name)) continue;
        switch (azione) {
        case ACT_CD: found = e.attr == SUB_ENTRY; break;
        case ACT_MKDIR: if (e.attr == SUB_ENTRY) early = EFDAE; break;
        case ACT_MKFILE: if (e.attr == FILE_ENTRY) early = EFDAE; break;
        case ACT_WRITE:
        case ACT_READ: found = e.attr == FILE_ENTRY; break;
        }
        if (found) {
            hit = e;
            hit_end = dir_ahead_end(fs, a);
        }
    }
    const bool walked_all = k >= numero_entry;
    if (building && walked_all)
        dir_index_keep(f_ctrl, dot.index, dot.len, &build, w, a->pos);
    if (early != 0) return early;

    switch (azione) {
    case ACT_CD:
        if (!found) return ENSFD;
        // checked before the seek: a larger index would wrap the 32-bit
        // offset into the FAT, where a creation would then write
        if (hit.index >= num_block) return ERFCD;
        return seek_to(fs, block_offset(f_ctrl, hit.index)) ? 0 : ERBD;
    case ACT_WRITE:
    case ACT_READ:
        if (!found) return ENSFD;
        // the start of the entry found
        if (hit_end < long(ENTRY_SIZE)) return ERBD;
        if (file != nullptr) {
            *file = file_at{.e = hit, .at = hit_end - long(ENTRY_SIZE)};
            return 0;
        }
        return seek_to(fs, hit_end - long(ENTRY_SIZE)) ? 0 : ERBD;
    case ACT_MKDIR:
    case ACT_MKFILE:
        break;
    }
    // the walk went to the directory's end; what it read ahead ends there too
    if (!dir_ahead_settle(fs, a)) return ERBD;
    if (end != nullptr) *end = w;
    return 0;
}

}  // namespace

int find(FILE *fs, fat_ctrl *f_ctrl, const char *name, Action azione, dir_walk *end,
         file_at *file) {
    if (fs == nullptr || f_ctrl == nullptr || name == nullptr) return EBADARG;
    if (!known_action(azione)) return EBADARG;
    if (azione == ACT_CD && strcmp(name, "/") == 0) return 0;

    const uint32_t num_block = f_ctrl->b_sector.num_block;
    dir_ahead ahead = dir_ahead_start(fs);
    const long fs_pos = ahead.pos;
    dir_entry dot{};
    if (fs_pos < 0 || dir_ahead_dot(fs, f_ctrl, &ahead, &dot) != 0) return ERBD;
    if (dot.index >= num_block) return ERFCD;
    if (azione == ACT_CD && name_is(dot, name) && dot.attr == SUB_ENTRY)
        return seek_to(fs, fs_pos) ? 0 : ERBD;

    if (dir_index *ix = dir_index_for(f_ctrl, fs_pos, dot); ix != nullptr) {
        bool done = false;
        int r = find_indexed(fs, f_ctrl, dot.index, ix, ahead, name, azione, end, file, &done);
        if (done) return r;
    }
    return find_walked(fs, f_ctrl, &ahead, fs_pos, dot, name, azione, end, file);
}

int make_room(FILE *fs, fat_ctrl *f_ctrl, const dir_walk *end) {
    // a last block that the FAT calls free would be taken again, for this
    // directory or for a new one, and entries would land on entries
    const uint32_t last = end->block;
    if (f_ctrl->fat_ptr[last] == FAT_FREE) return ERFCD;
    // the stream stands on the free slot
    if (end->j != MAX_ENTRY(f_ctrl->b_sector.block_size)) return 0;
    const uint32_t old_link = f_ctrl->fat_ptr[last];
    uint32_t taken = 0;
    int r = fat_take_block(f_ctrl, last, &taken);
    if (r != 0) return r;
    if (!seek_to(fs, block_offset(f_ctrl, taken))) {
        // the copy keeps nothing of a call that fails
        fat_untake_block(f_ctrl, last, old_link, taken);
        return ERBD;
    }
    return 0;
}
