// The watchers and the notices they are sent: the registry of connections
// that asked "N", the notices of the line of changes being run, and their
// delivery, with the wait for every watcher's acknowledgement, before the
// line's replies go out (protocol.h has the wire).
//
// Lock rules: the registry (`watch_lock`, inside watch.cpp) guards every
// watcher's fields and is the only lock under which anything is sent to a
// watcher, so that its "0", its notices and its overflow never interleave.
// The line's notices are guarded by the volume's exclusive hold, under which
// the line's calls add them. The registry's lock is never held together
// with the volume's hold, `lock` or the pool's.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "com_defs.h"
#include "fat.h"
#include "protocol.h"

// Watchers registered now; read without the lock, so that a change costs
// nothing while nobody watches. A watcher is counted before its "0" goes,
// so every change made once it has the "0" is told; a change that looked
// here before is seen by the requests it sends after the "0".
extern std::atomic<int> watcher_count;

// ---- In the line of changes, under the volume's exclusive hold ----

// What path named before a change: fat_stat's result and node.
struct path_seen {
    int found;
    fat_node node;
};
path_seen watch_look(const fat_device *dev, fat_ctrl *ctrl, const char *path);
// After a change of path whose call returned result: the notices of what
// it changed (a new name, a length that grew), compared with before, are
// added to the line's. When what path names can no longer be told after
// a change that succeeded, the line's notices are lost: every stream then
// ends rather than miss a change.
// origin is the pid of the process that asked for the change (0: not
// known).
void watch_compare(const fat_device *dev, fat_ctrl *ctrl, const char *path,
                   const path_seen &before, int result, pid_t origin);

// The pid of the process whose connection this thread serves, taken by a
// handler before its change goes into the line (which another thread may
// run): the change's origin.
pid_t watch_requester();

// Runs op() (the change of path, asked by the process origin) and, while
// anyone watches, notes what it changed: op's result.
template <class F>
int noted_change(const fat_device *dev, fat_ctrl *ctrl, const char *path, pid_t origin, F op) {
    if (watcher_count.load() == 0) return op();
    const path_seen before = watch_look(dev, ctrl, path);
    const int result = op();
    watch_compare(dev, ctrl, path, before, result, origin);
    return result;
}

// What the line's calls noted, taken (the line's list is empty after).
struct line_notices {
    std::vector<notice> notices;
    std::vector<pid_t> origins;  // for each notice, who asked for its change
    bool lost = false;  // a change that could not be told: every stream ends
};
line_notices watch_take_line();

// ---- What each watcher's process has been shown ----
//
// A watcher is waited for only when its process (its peer's pid) has been
// told of a node a line changes, by another process's change: a process
// that never had a node's id from "S" or "P" keeps nothing of it, and one
// that made the change learns of it from its own reply, so that line's
// replies need not wait for its acknowledgement (it still gets every
// notice). Guarded by a lock of
// its own, taken inside the looks, under the volume's shared hold, and in
// the delivery under the registry's lock (in that order); it is never held
// while anything else is waited for.

// The peer's pid of the connection this thread serves from now on (0
// when it cannot be told: such a process counts as told of everything).
void watch_serving(channel_t sk);
// Inside a look that is about to tell ids to the process asker (its
// handler's watch_requester(), taken before the look, which the line may
// run on another thread): while the look's hold is held, so that a line of
// changes run after it finds them. Nothing unless that process watches.
void watch_shown(pid_t asker, const uint64_t *ids, size_t count);

// ---- After the line, without the volume's hold, before its replies ----

// Sends the line's notices to every watcher and returns once each watcher
// whose process was shown a node the line changed has acknowledged every
// notice sent to it, or after WATCH_ACK_MS, when the late ones' streams end
// with an overflow. lost (or a line whose changes failed to reach the
// disk, failed): every stream ends at once instead. Nothing when there are
// no notices and nothing failed, or nobody watches.
void watch_deliver(const line_notices &line, bool failed);

// ---- The watchers' own connections ----

// A watcher's record, its worker's, registered while its stream lasts.
struct watcher {
    channel_t sk;
    pid_t pid = 0;                  // its peer's process (0: not known)
    std::deque<uint32_t> unanswered;  // the sizes of the notices' messages sent, oldest first
    uint64_t unanswered_bytes = 0;
    bool awaited = false;  // a delivery waits until it has answered every message sent
    bool ended = false;    // the stream is over: overflow sent, socket shut down
};

// The handler of "N" (comandi.cpp's dispatch): "0" when the server can take
// another watcher now, the coded EBADARG otherwise. The body is released.
int msg_watch(message_t *msg);

enum watch_opened { WATCH_OPEN, WATCH_FULL, WATCH_FAILED };
// Claims a watcher's place for the connection sk and sends it reply (the
// "0" of msg_watch) under the registry's lock, so that no notice can go
// before it: WATCH_OPEN with w registered, WATCH_FULL when the places were
// taken meanwhile (nothing sent, the reply still the caller's), or
// WATCH_FAILED when the "0" could not be sent (w not registered).
watch_opened watch_open(channel_t sk, message_t *reply, watcher *w);
// A NOTICES_TAKEN came from w, for its oldest unanswered message: true
// when it had one, false when the stream must end (an acknowledgement
// nobody asked for, or one after the stream was ended).
bool watch_acked(watcher *w);
// At the server's stop: w's stream ends with an overflow, and the worker
// waits, up to WATCH_ACK_MS, for the watcher to close its end, which it
// does once it has dropped what it kept: a server started after this one
// ends finds no watcher of this one still keeping what this one served.
void watch_end_at_stop(watcher *w);
// Withdraws w (its worker's last word on it): no notice is sent to it once
// this returns, and a delivery waiting for it waits no longer.
void watch_close(watcher *w);
