// What the fuzz targets share: a cursor over the fuzzer's input, the way a
// target stops on a broken rule, and readers of an image's FAT. Images in
// memory are the tests' own (memimage.h: MemImage and mem_device, whose
// writes past the end make the bytes longer, as they would a file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "scan.h"

// Takes the input apart front to back; every take past the end gives 0
// (or nothing), so any input decodes to something.
struct input_cursor {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
};
bool input_left(const input_cursor *in);
uint8_t take_u8(input_cursor *in);
uint16_t take_u16(input_cursor *in);  // little-endian
uint32_t take_u32(input_cursor *in);  // little-endian
// Up to n bytes, fewer when the input ends first.
std::string take_bytes(input_cursor *in, size_t n);

// The checker reads image files only: a file of this process for them,
// TMPDIR/dvol-fuzz-NAME-PID.img, removed when the process ends (the first
// call names it; one a process).
const std::string &fuzz_image_file(const char *name);
// Writes the bytes to path, whole, or stops the target.
void fuzz_write_file(const std::string &path, const void *data, size_t size);

// libFuzzer's own mutation, for the targets' custom mutators.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

// A rule of the system broken: says which in the sanitizers' report and
// aborts, which the fuzzer reports as a crash.
[[noreturn]] void fuzz_violation(const char *rule);
inline void fuzz_check(bool holds, const char *rule) {
    if (!holds) fuzz_violation(rule);
}

// The FAT entries as they lie in an image's bytes: as many of the header's
// num_block as the bytes hold.
size_t fat_entries_in(const std::string &image);
uint32_t fat_entry_in(const std::string &image, size_t i);
// Whether the image's length is the one its header describes.
bool length_matches_header(const std::string &image);
// No FAT entry in use in before is free in after: a link or an end of
// chain once written is never taken back.
bool no_entry_freed(const std::string &before, const std::string &after);

// A volume fat_format writes in memory with these dimensions, or the
// target stops.
std::string formatted_image(int block_size, uint32_t num_block);

// The scan's reading of an image held in memory (written to this process's
// image file first, fuzz_image_file, named by the target's own first call:
// the scan reads files, as dvol_fsck does). The target stops when the scan
// cannot read it.
scan_volume scan_bytes(const std::string &image);
// The scan's first damage, or null when the image is sound (lost space is
// no damage), as dvol_fsck judges it (the header's and the length's
// problems too); an image the scan could not walk is damaged.
const scan_problem *first_damage(const scan_volume &vol);
