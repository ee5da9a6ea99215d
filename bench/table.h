// The table of `make bench`: the rows of the targets list (targets.txt),
// each a figure against its yardstick from the same run, their ratio taken
// repetition by repetition (min / median / max) and whether the target is
// met; or a count with its bound. Printed, and written as JSON.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "collect.h"

// One line of the targets list.
struct target_row {
    std::string row;        // short name of the row
    std::string figure;     // benchmark, or benchmark:counter
    std::string yardstick;  // the same; "-" for a count
    std::string kind;       // "time", "speed", "size" or "count"
    double target = 0;      // NaN when the row has no target
    std::string what;       // what the row measures, in words
};

// Reads the targets list: true, or false with *why saying what is wrong.
bool load_targets(const std::string &path, std::vector<target_row> *rows, std::string *why);

// A row's outcome against the measurements.
struct row_result {
    target_row t;
    std::string figure_text;     // e.g. "812 MiB/s", "14.2 us/op", "2.31 s"
    std::string yardstick_text;
    // the median of the repetitions' ratios (a count: of its figures),
    // and the least and greatest; NaN when either side is missing
    double ratio = 0;
    double ratio_min = 0;
    double ratio_max = 0;
    std::string verdict;         // "yes", "NO", "-" (no target) or "n/a"
    std::string missing;         // why the ratio is missing, empty otherwise
};

std::vector<row_result> evaluate(const std::vector<target_row> &rows,
                                 const std::vector<measurement> &ms);

// The machine the figures come from, one line of facts.
struct machine_facts {
    long nproc = 0;
    std::string cpu;
    std::string kernel;
    std::string build_type;
    std::string scratch;  // the folder of the images
};
machine_facts machine();

// The one table, its notes (how each image was made, what did not run)
// after it.
void print_table(FILE *out, const machine_facts &mf, const std::vector<row_result> &rows,
                 const std::vector<measurement> &ms);

// The same as JSON at path: true, or false when it cannot be written.
bool write_json(const std::string &path, const machine_facts &mf,
                const std::vector<row_result> &rows, const std::vector<measurement> &ms);
