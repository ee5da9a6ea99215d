// dvol_fsck --repair: the changes that the scan names for each damage and for
// lost space, made on the image in an order that a crash part way through
// cannot make worse, then the scan again to say what the image now is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "scan.h"

// dvol_fsck's exit statuses, the check's and the repair's.
constexpr int FSCK_SOUND = 0;       // lost space allowed
constexpr int FSCK_DAMAGED = 1;     // repairing: damage left that cannot be mended
constexpr int FSCK_UNREADABLE = 2;  // or the arguments are wrong
constexpr int FSCK_HELD = 3;        // repairing: a server holds the image, nothing changed

// What a repair did: the changes it made and the lost blocks it freed,
// counted over all of its passes.
struct repair_tally {
    int changes = 0;
    uint64_t freed = 0;
};

// Repairs the image named image, printing one line per change and then the
// count of changes and freed blocks on lines, the reasons it stops on
// standard error. FSCK_SOUND with *after filled with the scan of the image
// as the repair leaves it (which the caller reports), or the exit status it
// stopped with; *tally holds what it did either way.
int repair_image(const char *image, FILE *lines, scan_volume *after, repair_tally *tally);
