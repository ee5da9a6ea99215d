// What a copy has done and refused: the counts of its final line, its
// refusals (one line each on standard error), the names it gave, its
// progress bar and its exit status. Every line a copy prints goes through
// here, so that none of them lands on the bar.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "progress.h"

struct tally {
    const char *tool = "";
    uint64_t files = 0;
    uint64_t directories = 0;
    uint64_t bytes = 0;
    uint64_t skipped = 0;  // the refusals said (or kept quiet), each counted once
    // -q: the final line alone; no refusal, note or bar is shown
    bool quiet = false;
    // where the final line and the notes go: standard error when standard
    // output carries the bytes themselves
    FILE *summary = stdout;
    progress bar{};
};

// Starts the bar of a copy of total bytes (none when quiet).
void tally_begin(tally *t, uint64_t total);
// Counts a refusal and, unless quiet, prints "<tool>: skipped <what>:
// <reason>" on standard error, control bytes shown as \xNN.
void tally_refuse(tally *t, const std::string &what, const std::string &reason);
// Unless quiet, prints "<tool>: <note>" where the final line goes, control
// bytes shown as \xNN (a name the copy gave).
void tally_note(tally *t, const std::string &note);
// Counts bytes that went across, on the bar too.
void tally_bytes(tally *t, uint64_t bytes);

// "dvol_put: 3 files, 1 directory, 12345 bytes copied", and when anything
// was refused ", 2 skipped" after it.
std::string tally_line(const tally &t);
// Clears the bar and prints the final line: the exit status, 0 when
// nothing was refused, otherwise 1.
int tally_end(tally *t);
