// The served volume: the image's descriptor, the mounted record, and how
// the changes of one line of calls reach the disk (the sync mode).
//
// Lock rules: everything here is used under the volume's hold (turns.cpp):
// changed only under its exclusive hold, but for volume_sync_after_replies,
// which takes none.
#pragma once

#include "fat.h"

enum sync_mode {
    SYNC_FULL,     // a change is acknowledged only once it is durable
    SYNC_ORDERED,  // the image is always sound after a power cut; the last
                   // changes acknowledged before it may be missing
    SYNC_OFF,      // the page cache decides: unsafe on power loss
};

extern fat_device fs;     // the image, through its descriptor
extern fat_ctrl f_ctrl;   // the mounted volume
extern sync_mode volume_sync;

// The device the volume's calls work through: in full and ordered mode a
// line of changes that shares its barriers (batch.h), in off mode the
// image with no sync at all.
const fat_device *volume_device();

// fat_path_indexed of the served volume.
bool volume_path_indexed(const char *path, bool whole);

// A change of the line begins (its writes start at the first step).
void volume_change_begins();

// The line of calls has run: its held writes go to the image with the
// barriers the mode asks for, and, when sync_asked, everything is made
// durable whatever the mode (a "Y" among the calls). 0, or EWFCD when a
// write or a sync failed: then no change of the line may be acknowledged,
// and the FAT copy is read again from the image.
int volume_line_ends(bool changed, bool sync_asked);

// After the replies of a line in ordered mode, without the volume's hold: the
// sync that makes its changes durable, beside whatever line runs next
// (whose own syncs come before its links, so the order holds). The
// server's standard error says when it fails.
void volume_sync_after_replies();
