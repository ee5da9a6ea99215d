#include "le32.h"

#include <gtest/gtest.h>

#include <bit>

// Messages carry their numbers in the host's own order and the image in
// little-endian; one helper serves both because the system only runs on
// little-endian hosts.
static_assert(std::endian::native == std::endian::little);

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
    return s;
}

std::string le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

uint32_t le32_at(const std::string &bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        ADD_FAILURE() << "4 bytes at " << at << " lie past the end of " << bytes.size();
        return 0;
    }
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
    return v;
}
