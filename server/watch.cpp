// The watchers' registry, the line's notices and their delivery.
#include "watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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
int awaiting = 0;  // awaited watchers with messages not yet acknowledged

// The most ids kept for one process; past it, it counts as shown
// everything (a walk of a very large tree).
constexpr size_t SHOWN_MAX = 1u << 18;

// What the processes that watch were shown, by pid, under shown_lock.
struct shown_ids {
    int watchers = 0;  // the process's watchers registered now
    bool everything = false;
    std::unordered_set<uint64_t> ids;
};
std::mutex shown_lock;
std::unordered_map<pid_t, shown_ids> shown_to;

thread_local pid_t serving_pid = 0;

// Under watch_lock (shown_lock is taken here): whether w's process was
// shown a node that one of the notices changes.
bool concerned(const watcher *w, const line_notices &line) {
    if (w->pid <= 0) return true;
    std::lock_guard<std::mutex> held(shown_lock);
    const auto it = shown_to.find(w->pid);
    if (it == shown_to.end()) return true;
    for (size_t i = 0; i < line.notices.size(); i++) {
        if (line.origins[i] == w->pid) continue;  // its own change
        if (it->second.everything || it->second.ids.count(line.notices[i].id) != 0) return true;
    }
    return false;
}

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

// Under watch_lock: w is waited for no more (an awaited watcher is one
// of `awaiting`); the last one awaited wakes the line's delivery.
void stop_awaiting(watcher *w) {
    if (!w->awaited) return;
    w->awaited = false;
    if (--awaiting == 0) pthread_cond_signal(acknowledged());
}

// Under watch_lock: w's stream ends with one overflow, and its socket is
// shut down, so that its worker, waiting on it, sees the end at once and
// withdraws it. A late acknowledgement finds the stream ended.
void end_stream(watcher *w) {
    if (w->ended) return;
    stop_awaiting(w);
    w->unanswered.clear();
    w->unanswered_bytes = 0;
    w->ended = true;
    message_t over{.type = WATCH_OVERFLOW, .length = 0, .buffer = nullptr};
    sendMessageWithin(w->sk, &over, &watch_send);  // a watcher gone takes none
    shutdown(w->sk, SHUT_RDWR);
}

// Under watch_lock: the notices' message to w, which then owes an
// acknowledgement, awaited by this delivery when await; a watcher that
// takes none of it, or would owe more than WATCH_PENDING_MAX, ends.
void send_notices(watcher *w, const message_t &msg, bool await) {
    if (w->ended) return;
    if (w->unanswered_bytes + msg.length > WATCH_PENDING_MAX ||
        sendHeadWithin(w->sk, msg.type, msg.length, &watch_send) != 0 ||
        sendBytesWithin(w->sk, msg.buffer, msg.length, &watch_send) != 0) {
        end_stream(w);
        return;
    }
    w->unanswered.push_back(msg.length);
    w->unanswered_bytes += msg.length;
    if (await && !w->awaited) {
        w->awaited = true;
        awaiting++;
    }
}

timespec after_ack_time() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_nsec += long{WATCH_ACK_MS} * 1000000;
    t.tv_sec += t.tv_nsec / 1000000000;
    t.tv_nsec %= 1000000000;
    return t;
}

void add(notice n, pid_t origin) {
    line.notices.push_back(std::move(n));
    line.origins.push_back(origin);
}

// A watcher of pid gone: its process's record with it, once its last.
void forget_shown(pid_t pid) {
    std::lock_guard<std::mutex> held(shown_lock);
    const auto it = shown_to.find(pid);
    if (it != shown_to.end() && --it->second.watchers <= 0) shown_to.erase(it);
}

}  // namespace

path_seen watch_look(const fat_device *dev, fat_ctrl *ctrl, const char *path) {
    path_seen seen{.found = 0, .node = {}};
    seen.found = fat_stat(dev, ctrl, path, &seen.node);
    return seen;
}

void watch_compare(const fat_device *dev, fat_ctrl *ctrl, const char *path,
                   const path_seen &before, int result, pid_t origin) {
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
             .name = last.name},
            origin);
        return;
    }
    if (is.is_file && had && was.is_file && is.len != was.len)
        add({.kind = NOTICE_GREW, .id = is.file_id, .value = is.len, .child = 0, .name = {}},
            origin);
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
        if (whole) send_notices(w, msg, concerned(w, taken));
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
    // the process counts as shown nothing from here on: what it was
    // told before its watch began, it keeps not (it asks again)
    {
        std::lock_guard<std::mutex> shown(shown_lock);
        shown_to[serving_pid].watchers++;
    }
    // counted before its "0" goes, so that a change made once the watcher
    // has it is told; no notice goes before it, under this lock
    *w = watcher{};
    w->sk = sk;
    w->pid = serving_pid;
    watchers.push_back(w);
    watcher_count.fetch_add(1);
    if (sendMessageWithin(sk, reply, &watch_send) < 0) {
        watchers.pop_back();
        watcher_count.fetch_sub(1);
        forget_shown(serving_pid);
        return WATCH_FAILED;
    }
    return WATCH_OPEN;
}

bool watch_acked(watcher *w) {
    auto held = hold_watch();
    if (w->unanswered.empty() || w->ended) return false;
    w->unanswered_bytes -= w->unanswered.front();
    w->unanswered.pop_front();
    if (w->unanswered.empty()) stop_awaiting(w);
    return true;
}

void watch_end_at_stop(watcher *w) {
    {
        auto held = hold_watch();
        if (w->ended) return;  // shut down already: its end cannot be read
        stop_awaiting(w);
        w->ended = true;
        message_t over{.type = WATCH_OVERFLOW, .length = 0, .buffer = nullptr};
        if (sendMessageWithin(w->sk, &over, &watch_send) < 0) return;
    }
    // whatever it still sends (acknowledgements) is read and dropped until
    // its end, or the wait is over
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const int64_t end_ms = int64_t{until.tv_sec} * 1000 + until.tv_nsec / 1000000 + WATCH_ACK_MS;
    char drained[256];
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t left = end_ms - (int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000);
        struct pollfd p = {.fd = w->sk, .events = POLLIN, .revents = 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return;
        const ssize_t n = read(w->sk, drained, sizeof drained);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
    }
}

void watch_close(watcher *w) {
    auto held = hold_watch();
    stop_awaiting(w);
    watchers.erase(std::remove(watchers.begin(), watchers.end(), w), watchers.end());
    watcher_count.fetch_sub(1);
    forget_shown(w->pid);
}

void watch_serving(channel_t sk) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    serving_pid = getsockopt(sk, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

pid_t watch_requester() { return serving_pid; }

void watch_shown(pid_t asker, const uint64_t *ids, size_t count) {
    if (watcher_count.load() == 0 || asker <= 0) return;
    std::lock_guard<std::mutex> held(shown_lock);
    const auto it = shown_to.find(asker);
    if (it == shown_to.end() || it->second.everything) return;
    try {
        for (size_t i = 0; i < count; i++)
            if (ids[i] != 0) it->second.ids.insert(ids[i]);
    } catch (const std::bad_alloc &) {
        it->second.everything = true;
    }
    if (it->second.ids.size() > SHOWN_MAX) it->second.everything = true;
    if (it->second.everything) it->second.ids = {};
}
