// What a freshly formatted image holds, built byte by byte without the
// library's records, and a way to see what a call writes to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The whole image that formatting writes: header, FAT with entry 0 at end
// of chain, the root's "." and ".." at the start of block 0, zeros elsewhere.
std::string expected_image(int block_size, uint32_t num_block);

// Offset of the first byte where a and b differ (their lengths included),
// or std::string::npos when they are equal.
size_t first_difference(const std::string &a, const std::string &b);

// Everything written to file descriptor 2 while f runs.
std::string stderr_of(const std::function<void()> &f);

// A seekable write-only stream that keeps no data: it accepts writes until
// `limit` bytes in all have been accepted, then fails them (ENOSPC). It is
// unbuffered, so every fwrite reaches it at once and fails at once.
struct Sink {
    uint64_t limit = UINT64_MAX;
    uint64_t accepted = 0;  // bytes written in all, rewrites included
    uint64_t offered = 0;   // bytes of every write attempted, failed ones too
    uint64_t pos = 0;
    uint64_t extent = 0;    // the length the file would have
};
FILE *open_sink(Sink *sink);
