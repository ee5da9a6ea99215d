// Content a test can regenerate instead of keeping a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// n bytes from a generator seeded with seed: the same seed and n always
// give the same bytes.
std::string pattern(uint32_t seed, size_t n);
