// The volume's turns. Requests from many connections use the volume one at
// a time, but for looks, which run side by side under a shared hold. Those
// that arrive while it is busy wait in line, and the worker that takes the
// next turn runs the whole line, in the order it arrived, in one exclusive
// hold of the volume, and then makes the line's changes durable with one
// set of barriers (volume.h): many clients then share a hold and its syncs
// instead of handing the hold from thread to thread once per request.
//
// A volume call (volume.h) is handed the device and the record when it
// runs: nothing else reaches them.
#pragma once

#include "volume.h"

// What a call does to the volume.
enum volume_kind {
    VOLUME_LOOKS,    // reads what the volume remembers and the image, no more:
                     // runs beside other looks, under a shared hold
    VOLUME_LEARNS,   // a look that may remember what it walks (a directory's
                     // index): runs in the line
    VOLUME_CHANGES,  // may write
    VOLUME_SYNCS,    // asks for everything acknowledged to be made durable
};

struct volume_outcome {
    int result;     // what the call returned
    bool unsynced;  // a change or sync whose line failed to reach the disk
};

// Runs call under the volume's hold (shared for a look, exclusive in a
// line otherwise) and returns once it has run, and for a
// change or a sync once its line has reached the disk as the sync mode
// asks, so that a "0" never goes out for a change that the mode says must
// be durable first. Calls from one thread run in the order made.
volume_outcome on_volume(volume_call call, volume_kind kind);

// A look that runs under the shared hold when ready(arg) says there that
// it needs to remember nothing new, and in the line otherwise (where what
// it learns is kept for the looks after it).
volume_outcome on_volume_look(volume_call call, volume_call ready);

// A volume_call of a callable f: f(dev, ctrl) returns the result.
template <class F>
volume_call call_of(F &f) {
    return volume_call{[](const fat_device *dev, fat_ctrl *ctrl, void *arg) {
                           return (*static_cast<F *>(arg))(dev, ctrl);
                       },
                       &f};
}

// on_volume for a callable f(dev, ctrl).
template <class F>
volume_outcome on_volume(F &f, volume_kind kind) {
    return on_volume(call_of(f), kind);
}

// on_volume_look for a look f of path, which needs nothing new when every
// directory it goes through is indexed (fat_path_indexed, whole as there).
template <class F>
volume_outcome on_volume_look(F &f, const char *path, bool whole) {
    struct of_path {
        const char *path;
        bool whole;
    } p{path, whole};
    return on_volume_look(call_of(f),
                          volume_call{[](const fat_device *, fat_ctrl *ctrl, void *arg) {
                                          const auto *q = static_cast<const of_path *>(arg);
                                          return int(fat_path_indexed(ctrl, q->path, q->whole));
                                      },
                                      &p});
}
