// What a stopped server left in its image, held against what the swarm's
// clients were told, and what dvol_fsck says of the same image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "swarm.h"

// Where a request that got no reply may have landed: nowhere (it was never
// taken into service), or whole or not at all (the server was killed).
enum class Unanswered { absent, either };

struct AuditFigures {
    int directories = 0;  // found in the image, the root included
    int files = 0;
    uint64_t bytes = 0;   // in every file found
    int acked_appends = 0;
    int lost = 0;         // acknowledged appends, creates and copy pieces not found
    int unanswered = 0;   // appends, creates and copy pieces that got no reply
    int unanswered_found = 0;  // of those, found carried out
};

// Reads the whole tree of the image through the volume library and adds a
// test failure for every difference: an acknowledged append missing, twice
// or out of its client's order; a refused one anywhere; a listing other
// than the acknowledged names; a copy other than its acknowledged pieces.
AuditFigures audit_image(const std::string &image, const Swarm &s, Unanswered rule);

// Runs dvol_fsck on image_name in folder dir and adds a test failure unless
// it exits 0 with the figures' directories, files and bytes in its summary
// and no problem line (with lost_allowed, none but lost space). The number
// of lost blocks it reports.
int expect_fsck(const std::string &dir, const std::string &image_name,
                const AuditFigures &f, bool lost_allowed);
