// The volume's turns. Requests from many connections use the volume one at
// a time. Those that arrive while it is busy wait in line, and the worker
// that takes the next turn runs the whole line, in the order it arrived,
// in one hold of `filesystem` and with one flush after the changes among
// them: many clients then share a hold and a flush instead of handing the
// lock from thread to thread once per request.
#pragma once

// One volume call: run(arg) returns its result.
struct volume_call {
    int (*run)(void *arg);
    void *arg;
};

struct volume_outcome {
    int result;      // what the call returned
    bool unflushed;  // a change after which flushing the image failed
};

// Runs call under `filesystem` and returns once it has run, and for a
// change (change true) once the image has been flushed after it, so that a
// "0" never goes out for a change that has not reached the image. Calls
// from one thread run in the order made.
volume_outcome on_volume(volume_call call, bool change);

// on_volume for a callable f: f() returns the result.
template <class F>
volume_outcome on_volume(F &f, bool change) {
    return on_volume(volume_call{[](void *arg) { return (*static_cast<F *>(arg))(); }, &f},
                     change);
}
