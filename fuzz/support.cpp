// Shared pieces of the fuzz targets.
#include "support.h"

#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fat.h"
#include "memimage.h"

namespace {

// a global, built before any atexit call, so removed before it is destroyed
std::string image_file;

void remove_image_file() { unlink(image_file.c_str()); }

}  // namespace

const std::string &fuzz_image_file(const char *name) {
    // Only the first call's name counts: once a target has named its file, a later call such as
    // the one in scan_bytes gets that same path back.
    if (!image_file.empty()) return image_file;
    const auto dir = std::filesystem::temp_directory_path();
    image_file = (dir / ("dvol-fuzz-" + std::string(name) + "-" + std::to_string(getpid()) +
                         ".img")).string();
    atexit(remove_image_file);
    return image_file;
}

void fuzz_write_file(const std::string &path, const void *data, size_t size) {
    FILE *f = fopen(path.c_str(), "wb");
    // The tests run left to right, so a failed open never reaches fwrite. The result of fclose
    // counts too, because buffered bytes may fail to reach the disk only then.
    fuzz_check(f != nullptr && fwrite(data, 1, size, f) == size && fclose(f) == 0,
               "the image is written for the checker");
}

bool input_left(const input_cursor *in) { return in->at < in->size; }

uint8_t take_u8(input_cursor *in) { return input_left(in) ? in->data[in->at++] : 0; }

uint16_t take_u16(input_cursor *in) {
    // The low byte is taken in its own statement because the operands of | have no fixed order.
    // Bytes 34 12 (hex) give 0x1234, and a lone 34 gives 0x0034.
    const uint16_t lo = take_u8(in);
    return uint16_t(lo | take_u8(in) << 8);
}

uint32_t take_u32(input_cursor *in) {
    const uint32_t lo = take_u16(in);
    // Widened before the shift: a 16-bit value would be promoted to int, and 0x8000 or more would
    // not fit there once shifted.
    return lo | uint32_t{take_u16(in)} << 16;
}

std::string take_bytes(input_cursor *in, size_t n) {
    // The takes never move at past size, so this subtraction cannot wrap.
    const size_t k = std::min(n, in->size - in->at);
    std::string out(reinterpret_cast<const char *>(in->data + in->at), k);
    in->at += k;
    return out;
}

void fuzz_violation(const char *rule) {
    // the sanitizers' report goes where libFuzzer keeps its own output,
    // also when the targets' standard error is closed
    const std::string line = std::string("fuzz: broken: ") + rule;
    __sanitizer_report_error_summary(line.c_str());
    abort();
}

size_t fat_entries_in(const std::string &image) {
    if (image.size() < HEADER_SIZE) return 0;
    boot_sector h;
    memcpy(&h, image.data(), sizeof h);
    // The header's count is capped by the bytes present: 64 blocks claimed with 40 bytes after the
    // header give 10 entries.
    return std::min<size_t>(h.num_block, (image.size() - HEADER_SIZE) / 4);
}

// Does no bounds check: the caller keeps i within the entries the image holds.
uint32_t fat_entry_in(const std::string &image, size_t i) {
    uint32_t v;
    memcpy(&v, image.data() + HEADER_SIZE + 4 * i, 4);
    return v;
}

bool length_matches_header(const std::string &image) {
    if (image.size() < HEADER_SIZE) return false;
    boot_sector h;
    memcpy(&h, image.data(), sizeof h);
    return h.block_size >= 0 && image.size() == image_size(h.block_size, h.num_block);
}

bool no_entry_freed(const std::string &before, const std::string &after) {
    const size_t n = std::min(fat_entries_in(before), fat_entries_in(after));
    // Only a change from in use to free fails; a link that now names another block passes.
    for (size_t i = 0; i < n; i++)
        if (fat_entry_in(before, i) != FAT_FREE && fat_entry_in(after, i) == FAT_FREE)
            return false;
    return true;
}

std::string formatted_image(int block_size, uint32_t num_block) {
    MemImage mem;
    const fat_device dev = mem_device(&mem);
    fuzz_check(fat_format(&dev, block_size, num_block) == 0,
               "fat_format writes a volume in memory");
    return mem.bytes;
}

scan_volume scan_bytes(const std::string &image) {
    const std::string &file = fuzz_image_file("scan");
    // Opening with "wb" empties the file first, so a shorter image keeps no tail of the previous
    // one.
    fuzz_write_file(file, image.data(), image.size());
    scan_volume vol;
    std::string why;
    fuzz_check(scan_image(file.c_str(), &vol, &why) == 0, "the scan reads the image");
    return vol;
}

// A problem found in the list is returned by address, so vol must outlive the result.
const scan_problem *first_damage(const scan_volume &vol) {
    static const scan_problem not_walked{vol.image, false, 0, "not walked", true};
    if (!vol.walked) return &not_walked;
    for (const scan_problem &p : vol.problems)
        if (p.damage) return &p;
    return nullptr;
}
