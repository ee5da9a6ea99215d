// A directory entry: made in one way for every creation, moved whole.
#include <cstring>

#include "parts.h"

namespace literal {

dir_entry build_entry(const char *name, char attr, uint32_t index, uint32_t len) {
    dir_entry e{};
    e.used = DIR_ENTRY_BUSY;
    memcpy(e.name, name, strnlen(name, MAX_LEN_NAME));
    e.attr = attr;
    e.index = index;
    e.len = len;
    return e;
}

bool read_entry(FILE *fs, dir_entry *entry) {
    return fread(entry, sizeof *entry, 1, fs) == 1;
}

bool write_entry(FILE *fs, const dir_entry *entry) {
    return fwrite(entry, sizeof *entry, 1, fs) == 1;
}

}  // namespace literal
