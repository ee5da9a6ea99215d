// The watchers' registry, the line's notices and their delivery.
#include "watch.h"

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "reply.h"
#include "tavcom.h"
#include "util.h"

std::atomic<int> watcher_count{0};

namespace {

// The notices of the line being run, under the volume's exclusive hold.
line_notices line;

// The registry: watchers and awaiting under watch_lock, acknowledged
// signalled when awaiting falls or a watcher leaves.
pthread_mutex_t watch_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<watcher *> watchers;
int awaiting = 0;  // watchers sent the line's notices, not yet acknowledged

// The wait for acknowledgements is counted on the monotonic clock, which
// a change of the wall clock cannot stretch.
pthread_cond_t *acknowledged() {
    static pthread_cond_t cond = [] {
        pthread_condattr_t a;
        pthread_condattr_init(&a);
        pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
        pthread_cond_t c;
        pthread_cond_init(&c, &a);
        pthread_condattr_destroy(&a);
        return c;
    }();
    return &cond;
}

struct unlocker {
    void operator()(pthread_mutex_t *m) const { pthread_mutex_unlock(m); }
};
using held_lock = std::unique_ptr<pthread_mutex_t, unlocker>;
held_lock hold_watch() {
    pthread_mutex_lock(&watch_lock);
    return held_lock(&watch_lock);
}

// A watcher is sent at most one message at a time, small and never more
// than WATCH_PENDING_MAX: a socket that takes none of it for WATCH_ACK_MS
// belongs to a watcher that does not read.
const channel_bounds watch_send = {
    .max_length = 0, .idle_ms = -1, .frame_ms = WATCH_ACK_MS, .stop_fd = -1, .bodies = nullptr};

// Under watch_lock: w's stream ends with one overflow, and its socket is
// shut down, so that its worker, waiting on it, sees the end at once and
// withdraws it. A late acknowledgement finds the stream ended.
void end_stream(watcher *w) {
    if (w->ended) return;
    if (w->awaited) awaiting--;
    w->awaited = false;
    w->ended = true;
    message_t over{.type = WATCH_OVERFLOW, .length = 0, .buffer = nullptr};
    sendMessageWithin(w->sk, &over, &watch_send);  // a watcher gone takes none
    shutdown(w->sk, SHUT_RDWR);
}

// Under watch_lock: the notices' message to w, which then owes an
// acknowledgement; a watcher that takes none of it ends.
void send_notices(watcher *w, const message_t &msg) {
    if (w->ended) return;
    if (sendHeadWithin(w->sk, msg.type, msg.length, &watch_send) != 0 ||
        sendBytesWithin(w->sk, msg.buffer, msg.length, &watch_send) != 0) {
        end_stream(w);
        return;
    }
    w->awaited = true;
    awaiting++;
}

timespec after_ack_time() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += long{WATCH_ACK_MS} * 1000000;
    t.tv_sec += t.tv_nsec / 1000000000;
    t.tv_nsec %= 1000000000;
    return t;
}

void add(notice n) { line.notices.push_back(std::move(n)); }

}  // namespace

path_seen watch_look(const fat_device *dev, fat_ctrl *ctrl, const char *path) {
    path_seen seen{.found = 0, .node = {}};
    seen.found = fat_stat(dev, ctrl, path, &seen.node);
    return seen;
}

void watch_compare(const fat_device *dev, fat_ctrl *ctrl, const char *path,
                   const path_seen &before, int result) {
    const path_seen after = watch_look(dev, ctrl, path);
    if (after.found != 0) {
        // a refused change found nothing to change; one that went through
        // and cannot be looked at again cannot be told
        if (result == 0) line.lost = true;
        return;
    }
    const fat_node &was = before.node;
    const fat_node &is = after.node;
    const bool had = before.found == 0;
    const bool new_dir = is.is_dir && !(had && was.is_dir);
    const bool new_file = is.is_file && !(had && was.is_file);
    if (new_dir && new_file) {
        line.lost = true;  // two new kinds at once: no change makes that
        return;
    }
    if (new_dir || new_file) {
        const path_part last = path_last(path);
        if (last.name == nullptr) {
            line.lost = true;
            return;
        }
        add({.kind = NOTICE_NAMED,
             .id = is.parent_id,
             .value = new_dir ? STAT_DIR : STAT_FILE,
             .child = new_dir ? is.dir_id : is.file_id,
             .name = last.name});
        return;
    }
    if (is.is_file && had && was.is_file && is.len != was.len)
        add({.kind = NOTICE_GREW, .id = is.file_id, .value = is.len, .child = 0, .name = {}});
}

line_notices watch_take_line() {
    line_notices taken = std::move(line);
    line = line_notices{};
    return taken;
}

void watch_deliver(const line_notices &taken, bool failed) {
    const bool lost = taken.lost || failed;
    if ((taken.notices.empty() && !lost) || watcher_count.load() == 0) return;
    message_t msg{.type = 0, .length = 0, .buffer = nullptr};
    // notices that cannot be built or would pass the bound are lost too
    const bool built = !lost && build_notices(&msg, taken.notices) == 0;
    const std::unique_ptr<char, decltype(&free)> body(msg.buffer, free);
    const bool whole = built && msg.length <= WATCH_PENDING_MAX;
    auto held = hold_watch();
    for (watcher *w : watchers) {
        if (whole) send_notices(w, msg);
        else end_stream(w);
    }
    const timespec deadline = after_ack_time();
    while (awaiting > 0)
        if (pthread_cond_timedwait(acknowledged(), &watch_lock, &deadline) == ETIMEDOUT) break;
    for (watcher *w : watchers)
        if (w->awaited) end_stream(w);
}

int msg_watch(message_t *msg) {
    take_body(msg);  // "N" has no fields: a body is ignored
    if (watcher_count.load() >= WATCH_MAX) return refuse_coded(msg, WIRE_EBADARG);
    reply_done(msg);
    return 0;
}

watch_opened watch_open(channel_t sk, message_t *reply, watcher *w) {
    auto held = hold_watch();
    if (watcher_count.load() >= WATCH_MAX) return WATCH_FULL;
    if (sendMessageWithin(sk, reply, &watch_send) < 0) return WATCH_FAILED;
    *w = watcher{.sk = sk};
    watchers.push_back(w);
    watcher_count.fetch_add(1);
    return WATCH_OPEN;
}

// Under the watchers' lock: w owes no acknowledgement any more; the last
// one owed wakes the line's delivery.
static void stop_awaiting(watcher *w) {
    if (!w->awaited) return;
    w->awaited = false;
    if (--awaiting == 0) pthread_cond_signal(acknowledged());
}

bool watch_acked(watcher *w) {
    auto held = hold_watch();
    if (!w->awaited || w->ended) return false;
    stop_awaiting(w);
    return true;
}

void watch_close(watcher *w) {
    auto held = hold_watch();
    stop_awaiting(w);
    watchers.erase(std::remove(watchers.begin(), watchers.end(), w), watchers.end());
    watcher_count.fetch_sub(1);
}
