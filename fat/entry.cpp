// A directory entry: made in one way for every creation, moved whole or
// one field at a time.
#include <cstddef>
#include <cstring>

#include "entry.h"

dir_entry build_entry(const char *name, char attr, uint32_t index, uint32_t len) {
    // The whole struct goes to the image as raw bytes, so whatever is not set below must already
    // be zero.
    dir_entry e{};
    e.used = DIR_ENTRY_BUSY;
    // A longer name is cut here without a report, so its length has to be checked beforehand.
    memcpy(e.name, name, strnlen(name, MAX_LEN_NAME));
    e.attr = attr;
    e.index = index;
    e.len = len;
    return e;
}

bool read_entry(const fat_device *dev, uint64_t at, dir_entry *entry) {
    return device_read(dev, entry, sizeof *entry, at);
}

bool write_entry(const fat_device *dev, uint64_t at, const dir_entry *entry) {
    return device_write(dev, entry, sizeof *entry, at);
}

bool write_entry_index(const fat_device *dev, uint64_t at, uint32_t index) {
    // at is the entry's start, not the field's; only these four bytes are written.
    return device_write(dev, &index, sizeof index, at + offsetof(dir_entry, index));
}

bool write_entry_len(const fat_device *dev, uint64_t at, uint32_t len) {
    return device_write(dev, &len, sizeof len, at + offsetof(dir_entry, len));
}

// The view points into name itself, so it must not outlive the entry.
std::string_view stored_name(const char (&name)[9]) {
    return std::string_view(name, strnlen(name, sizeof name));
}
