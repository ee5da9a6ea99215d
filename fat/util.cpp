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

int find(FILE *fs, const fat_ctrl *f_ctrl, const char *name, Action azione,
         dir_walk *end, file_at *file) {
    if (fs == nullptr || f_ctrl == nullptr || name == nullptr) return EBADARG;
    if (!known_action(azione)) return EBADARG;
    if (azione == ACT_CD && strcmp(name, "/") == 0) return 0;

    const uint32_t num_block = f_ctrl->b_sector.num_block;
    dir_ahead ahead = dir_ahead_start(fs);
    long fs_pos = ahead.pos;
    dir_entry e{};
    if (fs_pos < 0 || dir_ahead_dot(fs, f_ctrl, &ahead, &e) != 0) return ERBD;
    const uint32_t numero_entry = e.len / ENTRY_SIZE;
    if (e.index >= num_block) return ERFCD;
    if (azione == ACT_CD && name_is(e, name) && e.attr == SUB_ENTRY)
        return seek_to(fs, fs_pos) ? 0 : ERBD;

    dir_walk w = dir_walk_start(e.index);
    bool found = false;
    for (uint32_t k = 1; k < numero_entry && !found; k++) {
        int r = dir_walk_read(fs, f_ctrl, &w, &ahead, numero_entry - k, &e);
        if (r != 0) return r;
        if (name_is(e, name)) {
            switch (azione) {
            case ACT_CD: found = e.attr == SUB_ENTRY; break;
            case ACT_MKDIR: if (e.attr == SUB_ENTRY) return EFDAE; break;
            case ACT_MKFILE: if (e.attr == FILE_ENTRY) return EFDAE; break;
            case ACT_WRITE:
            case ACT_READ: found = e.attr == FILE_ENTRY; break;
            }
        }
    }

    switch (azione) {
    case ACT_CD:
        if (!found) return ENSFD;
        // checked before the seek: a larger index would wrap the 32-bit
        // offset into the FAT, where a creation would then write
        if (e.index >= num_block) return ERFCD;
        return seek_to(fs, block_offset(f_ctrl, e.index)) ? 0 : ERBD;
    case ACT_WRITE:
    case ACT_READ:
        if (!found) return ENSFD;
        // the start of the entry just read
        fs_pos = dir_ahead_end(fs, &ahead);
        if (fs_pos < long(ENTRY_SIZE)) return ERBD;
        if (file != nullptr) {
            *file = file_at{.e = e, .at = fs_pos - long(ENTRY_SIZE)};
            return 0;
        }
        return seek_to(fs, fs_pos - long(ENTRY_SIZE)) ? 0 : ERBD;
    case ACT_MKDIR:
    case ACT_MKFILE:
        break;
    }
    // the walk went to the directory's end; what it read ahead ends there too
    if (!dir_ahead_settle(fs, &ahead)) return ERBD;
    if (end != nullptr) *end = w;
    return 0;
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
