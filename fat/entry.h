// A directory entry: how one is made, and how it moves between the image
// and memory (whole, 20 bytes at a time).
#pragma once

#include "fat.h"

// An entry in use with these fields: the name's first MAX_LEN_NAME bytes at
// most, zero-padded; every other byte zero. Moves nothing.
dir_entry build_entry(const char *name, char attr, uint32_t index, uint32_t len);

// Reads one entry at the stream's position: true when all of it moved; the
// stream then stands just past it.
bool read_entry(FILE *fs, dir_entry *entry);
// Writes one entry at the stream's position: true when all of it moved; the
// stream then stands just past it.
bool write_entry(FILE *fs, const dir_entry *entry);
