// A directory entry: how one is made, and how it moves between the image
// and memory (whole, 20 bytes at a time, or its index or len alone), and
// how its stored name reads.
#pragma once

#include <string_view>

#include "fat.h"

// An entry in use with these fields: the name's first MAX_LEN_NAME bytes at
// most, zero-padded; every other byte zero.
dir_entry build_entry(const char *name, char attr, uint32_t index, uint32_t len);

// Reads one entry at image offset at: true when all of it moved.
bool read_entry(const fat_device *dev, uint64_t at, dir_entry *entry);
// Writes one entry at image offset at: true when all of it moved.
bool write_entry(const fat_device *dev, uint64_t at, const dir_entry *entry);
// Rewrites one field of the entry at image offset at, alone: its first
// block, or its len. An entry may lie across two sectors of the disk, and a
// cut may land one sector of a write without the other: a change that sets
// both fields writes each in its own step. true when all of it moved.
bool write_entry_index(const fat_device *dev, uint64_t at, uint32_t index);
bool write_entry_len(const fat_device *dev, uint64_t at, uint32_t len);

// A name as stored in an entry (or an index's copy of one): at most its 9
// bytes, even when a damaged image leaves no zero among them.
std::string_view stored_name(const char (&name)[9]);
// Whether the entry's stored name is name.
inline bool name_is(const dir_entry &e, std::string_view name) {
    // the first byte tells most names apart
    if (!name.empty() && e.name[0] != name[0]) return false;
    return stored_name(e.name) == name;
}
