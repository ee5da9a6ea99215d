/*
 * The constructor saves what it replaces, the limit or the variable, and the destructor puts the
 * same one back, so caps can nest if they end in reverse order. The pattern and the line filter
 * share one text, which lets a test check standard error in either build.
 */
#include "memcap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

// a plain build never reads or sets the variable
#ifndef DVOL_SANITIZER_OPTIONS
#define DVOL_SANITIZER_OPTIONS ""
#endif

namespace {

// ASan's note: "==PID==WARNING: AddressSanitizer failed to allocate 0xSIZE bytes"
const std::string note_text = "==WARNING: AddressSanitizer failed to allocate 0x";

bool is_note(const std::string &line) {
    return line.starts_with("==") && line.find(note_text) != std::string::npos &&
           line.ends_with(" bytes\n");
}

}  // namespace

MemoryCap::MemoryCap(size_t bytes) {
    if (!sanitized) {
        EXPECT_EQ(getrlimit(RLIMIT_AS, &old_limit), 0);
        rlimit capped = old_limit;
        // Only the soft limit moves, and never above the hard one, so it can be raised again
        // without privilege.
        capped.rlim_cur = std::min<rlim_t>(old_limit.rlim_max, bytes);
        EXPECT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        return;
    }
    // Options already set stay in front, joined by a colon. A cap of 1572864 bytes is passed on as
    // 2 megabytes.
    std::string options;
    if (const char *now = getenv(DVOL_SANITIZER_OPTIONS)) {
        old_options = now;
        options = *old_options + ":";
    }
    // whole megabytes, rounded up
    options += "allocator_may_return_null=1:max_allocation_size_mb=" +
               std::to_string((bytes + (1 << 20) - 1) >> 20);
    EXPECT_EQ(setenv(DVOL_SANITIZER_OPTIONS, options.c_str(), 1), 0);
}

MemoryCap::~MemoryCap() {
    if (!sanitized) {
        EXPECT_EQ(setrlimit(RLIMIT_AS, &old_limit), 0);
        return;
    }
    if (old_options) {
        setenv(DVOL_SANITIZER_OPTIONS, old_options->c_str(), 1);
        return;
    }
    unsetenv(DVOL_SANITIZER_OPTIONS);
}

// Must stay below note_text: globals of one file are initialized in the order they are defined.
const std::string cap_note =
    sanitized ? "(==[0-9]+" + note_text + "[0-9a-f]+ bytes\n)?" : "";

std::string without_cap_notes(const std::string &err) {
    std::string kept;
    for (size_t at = 0; at < err.size();) {
        const size_t nl = err.find('\n', at);
        // The newline belongs to its line. A last line without one is kept, since is_note asks for
        // the newline.
        const size_t end = nl == std::string::npos ? err.size() : nl + 1;
        const std::string line = err.substr(at, end - at);
        if (!sanitized || !is_note(line)) kept += line;
        at = end;
    }
    return kept;
}
