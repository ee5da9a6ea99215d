// 32-bit numbers as 4 bytes, lowest first: how the image stores every
// integer, and how messages carry theirs (and the 64-bit ids of nodes as
// 8 bytes, lowest first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The 4 bytes of v; a signed value passes as its two's complement bits.
std::string le32(uint32_t v);
// The 8 bytes of v.
std::string le64(uint64_t v);
// The number in bytes[at, at + 4); 0, with a test failure, when those
// bytes lie past the end.
uint32_t le32_at(const std::string &bytes, size_t at);
