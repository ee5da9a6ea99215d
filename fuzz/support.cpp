// Shared pieces of the fuzz targets.
#include "support.h"

#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "fat.h"

namespace {

struct memory_cookie {
    std::string *bytes;
    size_t pos;
};

ssize_t memory_read(void *c, char *buf, size_t n) {
    auto *m = static_cast<memory_cookie *>(c);
    if (m->pos >= m->bytes->size()) return 0;
    const size_t k = std::min(n, m->bytes->size() - m->pos);
    memcpy(buf, m->bytes->data() + m->pos, k);
    m->pos += k;
    return static_cast<ssize_t>(k);
}

ssize_t memory_write(void *c, const char *buf, size_t n) {
    auto *m = static_cast<memory_cookie *>(c);
    if (m->pos + n > m->bytes->size()) m->bytes->resize(m->pos + n);
    memcpy(m->bytes->data() + m->pos, buf, n);
    m->pos += n;
    return static_cast<ssize_t>(n);
}

int memory_seek(void *c, off64_t *offset, int whence) {
    auto *m = static_cast<memory_cookie *>(c);
    off64_t base = 0;
    if (whence == SEEK_CUR) base = off64_t(m->pos);
    if (whence == SEEK_END) base = off64_t(m->bytes->size());
    if (*offset < -base) return -1;
    m->pos = size_t(base + *offset);
    *offset = off64_t(m->pos);
    return 0;
}

int memory_close(void *c) {
    delete static_cast<memory_cookie *>(c);
    return 0;
}

}  // namespace

FILE *open_memory(std::string *bytes) {
    auto *m = new memory_cookie{bytes, 0};
    FILE *f = fopencookie(m, "r+", {memory_read, memory_write, memory_seek, memory_close});
    if (f == nullptr) delete m;
    return f;
}

bool input_left(const input_cursor *in) { return in->at < in->size; }

uint8_t take_u8(input_cursor *in) { return input_left(in) ? in->data[in->at++] : 0; }

uint16_t take_u16(input_cursor *in) {
    const uint16_t lo = take_u8(in);
    return uint16_t(lo | take_u8(in) << 8);
}

uint32_t take_u32(input_cursor *in) {
    const uint32_t lo = take_u16(in);
    return lo | uint32_t{take_u16(in)} << 16;
}

std::string take_bytes(input_cursor *in, size_t n) {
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
    return std::min<size_t>(h.num_block, (image.size() - HEADER_SIZE) / 4);
}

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
    for (size_t i = 0; i < n; i++)
        if (fat_entry_in(before, i) != FAT_FREE && fat_entry_in(after, i) == FAT_FREE)
            return false;
    return true;
}
