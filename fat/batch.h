// A batch: a run of changes, made one after another by the volume's
// operations through one device, that share the barriers of their order,
// laid down on the device below when the batch ends. (The server makes a
// batch of the changes of one turn; this file knows nothing of turns.)
//
// Each change writes in three steps that must reach the disk in order: what
// nothing points at yet (data, new slots, a new directory's "." and "..",
// the new blocks' end-of-chain entries), then the links from blocks already
// in use (and an empty file's first block, from its entry), then the one
// visible write (a length, a parent's "." len, each written alone). The
// operations mark the end of a step with a sync of their device. Through a
// batch device, that sync syncs nothing: it only says that the change's
// next writes belong to its next step (device.h's sync, in the weaker
// sense the operations rely on). A change's first step goes to the device
// below at once and its later steps are held in memory; at the batch's end
// every held step is laid down in order, with one sync between steps, so
// that a whole batch of changes pays for one set of syncs:
//   first steps | sync | every change's links | sync | every visible write
// and, unless the caller leaves it for later, a last sync. Reads see the
// held writes, so every change of the batch sees the ones before it exactly
// as if each had been laid down at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"

struct held_write {
    uint64_t at;
    std::string bytes;
    unsigned step;  // 1: links, 2: visible writes
};

struct fat_batch {
    const fat_device *below;
    std::vector<held_write> held;
    unsigned step = 0;          // the step of the change being made
    bool unsynced = false;      // below has writes that no sync has covered
};

// The device that makes the batch's changes (ctx points at b).
fat_device fat_batch_device(fat_batch *b);

// A new change begins: its writes start at the first step again.
void fat_batch_change(fat_batch *b);

// Lays every held write down on the device below, step by step with a sync
// before each step, and syncs once more after the last when last_sync (or
// when nothing was held and last_sync asks for what went below at once).
// true when every write and sync succeeded; nothing stays held either way.
bool fat_batch_end(fat_batch *b, bool last_sync);
