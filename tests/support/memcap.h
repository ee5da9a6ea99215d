// A memory cap for the programs a test starts. A plain build caps the
// address space (RLIMIT_AS); a sanitizer reserves terabytes of address space
// for its shadow memory and cannot even start under such a limit, so a
// sanitized build caps each allocation through the sanitizer's own options,
// which the programs read from their environment at start-up. Either way an
// allocation larger than the cap fails with ENOMEM where the program sees it.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <string>

#include "sanitized.h"

// While it lives, every program started with fork and exec (the death test
// of a "threadsafe" EXPECT_EXIT too) gets at most bytes of memory; the test
// process itself is capped as well in a plain build. The old limit or
// options come back when it goes out of scope.
struct MemoryCap {
    explicit MemoryCap(size_t bytes);
    ~MemoryCap();
    MemoryCap(const MemoryCap &) = delete;
    MemoryCap &operator=(const MemoryCap &) = delete;

    rlimit old_limit{};
    std::optional<std::string> old_options;  // the sanitizer's variable, if it was set
};

// ASan notes each allocation it refuses under the cap on standard error, in
// a line of its own: cap_note is an extended regular expression matching
// that line or nothing (empty in a plain build); without_cap_notes drops
// every such line.
extern const std::string cap_note;
std::string without_cap_notes(const std::string &err);
