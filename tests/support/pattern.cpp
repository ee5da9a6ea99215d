/*
 * Fills a string with the low byte of successive numbers from a seeded generator.
 */
#include "pattern.h"

#include <random>

std::string pattern(uint32_t seed, size_t n) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen());
    return s;
}
