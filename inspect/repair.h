// dvol_fsck --repair: the changes that the scan names for each damage and for
// lost space, made on the image in an order that a crash part way through
// cannot make worse, then the scan again to say what the image now is.
#pragma once

#include <string>

#include "scan.h"

// Exit statuses of a repair beside the check's own (0 sound, 1 damage left,
// 2 unreadable).
constexpr int REPAIR_HELD = 3;  // a server holds the image: nothing changed

// Repairs the image named image, printing one line per change on standard
// output and the reasons it stops on standard error. Fills *after with the
// scan of the image as the repair leaves it. The exit status.
int repair_image(const char *image, scan_volume *after);
