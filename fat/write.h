// An append to a file already found: what fat_write and fat_append share
// once the path is resolved.
#pragma once

#include "lookup.h"

// Appends data_len bytes (at least one) to the file whose entry *file holds,
// as fat_write does: 0 with file->e the entry as rewritten, or a result
// code (on ENMSD the FAT copy has been read again, and the volume is as it
// was).
int append_resolved(const fat_device *dev, fat_ctrl *f_ctrl, file_at *file, const char *data,
                    uint32_t data_len);
