// The progress bar of a copy on standard error: shown only when standard
// error is a terminal and the copy is large enough to wait for, redrawn in
// place with \r at most a few times a second, and cleared before any other
// line goes to standard error and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Copies of at most this many bytes show no bar.
constexpr uint64_t PROGRESS_FROM = 4u << 20;

struct progress {
    bool shown = false;      // decided once, by progress_begin
    bool on_screen = false;  // a bar stands on the terminal's line now
    uint64_t total = 0;
    uint64_t done = 0;
    std::chrono::steady_clock::time_point drawn{};
};

// Whether a copy of total bytes shows a bar, where standard error is a
// terminal or not.
bool progress_wanted(bool terminal, uint64_t total);
// The bar's line, without \r: "[#####.....]  1048576 / 4194305 bytes  25%".
std::string progress_line(uint64_t done, uint64_t total);

// Starts a copy of total bytes.
void progress_begin(progress *p, uint64_t total);
// Counts bytes done; redraws when the last drawing is old enough.
void progress_add(progress *p, uint64_t bytes);
// Takes the bar off the terminal's line, if it stands there; it comes back
// at the next redraw.
void progress_clear(progress *p);
