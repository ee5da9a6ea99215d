// The served volume: the image's device `fs`, the mounted record `f_ctrl`,
// and how the changes of one line of calls reach the disk (the sync mode).
// Both stay inside volume.cpp: every other file reaches them through a
// volume_call, which is handed the device and the record when it runs,
// in its turn or its look (turns.h).
//
// Lock rules: the calls here are made under the volume's hold (turns.cpp),
// the line's under its exclusive hold, but for volume_use, volume_mount and
// volume_release (before serving and after it, with no other thread at the
// volume) and volume_sync_after_replies, which takes none.
#pragma once

#include "fat.h"

enum sync_mode {
    SYNC_FULL,     // a change is acknowledged only once it is durable
    SYNC_ORDERED,  // the image is always sound after a power cut; the last
                   // changes acknowledged before it may be missing
    SYNC_OFF,      // the page cache decides: unsafe on power loss
};

// One volume call: run(dev, ctrl, arg) returns its result, dev being the
// device the volume's calls work through (in full and ordered mode a line
// of changes that shares its barriers, batch.h; in off mode the image with
// no sync at all) and ctrl the mounted record. Through the batch device a
// call's sync marks the end of one step of its change (batch.h): its
// writes are made durable, in their order, when the line ends
// (volume_line_ends), not by the call's own syncs.
struct volume_call {
    int (*run)(const fat_device *dev, fat_ctrl *ctrl, void *arg);
    void *arg;
};

// The volume is served through image (its backing stays the caller's) in
// the given mode; nothing is read yet.
void volume_use(const fat_device &image, sync_mode mode);
// Mounts the image given to volume_use: mount_fat's result. Once mounted
// the record is the image's sole user, and only looks run until a line
// begins.
int volume_mount();
// Releases what the mount holds and forgets the image (whose backing the
// caller closes).
void volume_release();

// Runs call on the volume; the caller holds the volume's hold.
int volume_run(volume_call call);

// A line begins: its calls may make the record remember and forget as they
// need. Until volume_line_ends, no look runs beside it.
void volume_line_begins();
// A change of the line begins (its writes start at the first step).
void volume_change_begins();

// The line of calls has run: its held writes go to the image with the
// barriers the mode asks for, and, when sync_asked, everything is made
// durable whatever the mode (a "Y" among the calls); then only looks run
// again. 0, or EWFCD when a write or a sync failed: then no change of the
// line may be acknowledged, and the FAT copy is read again from the image.
int volume_line_ends(bool changed, bool sync_asked);

// Whether a line's changes are made durable after its replies
// (volume_sync_after_replies) rather than before them: ordered mode.
bool volume_syncs_after_replies();

// After the replies of a line in ordered mode, without the volume's hold: the
// sync that makes its changes durable, beside whatever line runs next
// (whose own syncs come before its links, so the order holds). The
// server's standard error says when it fails.
void volume_sync_after_replies();
