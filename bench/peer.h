// The side-by-side with mtools that bench/peer_mtools.sh measures before
// dvol_bench runs, read back from its JSON as measurements of the table.
#pragma once

#include <string>
#include <vector>

#include "collect.h"

// peer/mkdir, peer/mkfile and peer/ls, each with counters dvol and mtools
// (seconds per command); when the file is missing, says it was skipped or
// cannot be read, each carries the error "skipped: " and why.
std::vector<measurement> peer_measurements(const std::string &path);
