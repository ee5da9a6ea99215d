// The line of calls waiting for the volume (`waiting`), and the worker who
// runs it.
#include "turns.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "server.h"
#include "volume.h"
#include "watch.h"

namespace {

// Held briefly by every request, to join the line and to leave it:
// spinning a little before sleeping costs less than a sleep and a wake.
pthread_mutex_t line_lock = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP;

enum turn_state : int { WAITING, DONE, LEADS };

// A waiting call. Its worker is told through the turn's own lock, not the
// line's, so that the worker that ran a line wakes its callers after the
// next line has begun, beside it, rather than while every new call waits
// to join.
struct turn {
    volume_call call;
    volume_kind kind;
    volume_outcome outcome{};
    // DONE: outcome is ready; LEADS: this turn's worker runs the line next.
    // Its worker watches it for a while, then sleeps.
    std::atomic<int> state{WAITING};
    std::atomic<bool> watching{false};  // its worker watches state, awake
    pthread_mutex_t told = PTHREAD_MUTEX_INITIALIZER;  // over sleeping and woken
    bool sleeping = false;  // its worker waits on woken
    pthread_cond_t woken = PTHREAD_COND_INITIALIZER;
    ~turn() {
        pthread_cond_destroy(&woken);
        pthread_mutex_destroy(&told);
    }
};

// A line is usually run within microseconds, which a waiting worker spends
// watching its turn rather than sleeping and being woken (several times
// as long). Only a few watch at once: with more watchers than cores they
// would take the cores that the worker running the line needs, so the rest
// sleep at once.
constexpr int WATCH_ROUNDS = 4000;
const int MAX_WATCHERS = [] {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 2 ? int(cores / 2) : 1;
}();
std::atomic<int> watchers{0};

// The state the turn was told. Once this returns, whoever told it is done
// with the turn, which its worker may then take off its stack.
int wait_for_turn(turn *t) {
    int s = WAITING;
    if (watchers.fetch_add(1, std::memory_order_relaxed) < MAX_WATCHERS) {
        t->watching.store(true, std::memory_order_relaxed);
        for (int i = 0; i < WATCH_ROUNDS && s == WAITING; i++) {
            s = t->state.load(std::memory_order_acquire);
#if defined(__x86_64__) || defined(__i386__)
            if (s == WAITING) __builtin_ia32_pause();
#endif
        }
        t->watching.store(false, std::memory_order_relaxed);
    }
    watchers.fetch_sub(1, std::memory_order_relaxed);
    // seen or not, the teller may still hold the turn's lock: taking it
    // waits until it is done
    auto held = hold_mutex(&t->told);
    while ((s = t->state.load(std::memory_order_acquire)) == WAITING) {
        t->sleeping = true;
        pthread_cond_wait(&t->woken, &t->told);
    }
    return s;
}

void tell(turn *t, turn_state s) {
    auto held = hold_mutex(&t->told);
    t->state.store(s, std::memory_order_release);
    if (t->sleeping) pthread_cond_signal(&t->woken);
}

std::vector<turn *> waiting;  // under line_lock: the line, in arrival order
bool running = false;         // under line_lock: a worker is running calls from the line

// Under line_lock, the line not empty: whose worker runs it next. A worker
// of the line runs it, so that no worker keeps running others' calls while
// its own client waits; one that is awake, watching its turn, starts at
// once, where a sleeping one would first have to be woken. Whoever runs it
// runs the whole line in arrival order.
turn *next_leader() {
    for (turn *t : waiting)
        if (t->watching.load(std::memory_order_relaxed)) return t;
    return waiting.front();
}

// The volume's hold: shared by calls that only look, exclusive for a line.
// A waiting line goes before new looks, so that looks never starve it.
pthread_rwlock_t volume_hold = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

struct hold_released {
    void operator()(pthread_rwlock_t *h) const { pthread_rwlock_unlock(h); }
};
using volume_held = std::unique_ptr<pthread_rwlock_t, hold_released>;

// What a line leaves to be done after its hold: whether its sync is still
// due after the replies (ordered mode), and what its watchers must be told
// before them.
struct line_run {
    bool sync_due;
    bool failed;  // its changes did not reach the disk
    line_notices noted;
};

// Runs the line's calls and makes its changes reach the disk. While the
// line runs, the volume may remember and forget as its calls need; between
// lines only looks run, side by side (volume_line_begins, volume_line_ends).
line_run run_all(const std::vector<turn *> &taken) {
    pthread_rwlock_wrlock(&volume_hold);
    const volume_held held(&volume_hold);
    volume_line_begins();
    bool changed = false, sync_asked = false;
    for (turn *t : taken) {
        if (t->kind == VOLUME_CHANGES) volume_change_begins();
        t->outcome = {.result = volume_run(t->call), .unsynced = false};
        changed = changed || t->kind == VOLUME_CHANGES;
        sync_asked = sync_asked || t->kind == VOLUME_SYNCS;
    }
    const bool failed = volume_line_ends(changed, sync_asked) != 0;
    for (turn *t : taken)
        t->outcome.unsynced = failed && (t->kind == VOLUME_CHANGES || t->kind == VOLUME_SYNCS);
    return {.sync_due = changed && volume_syncs_after_replies(),
            .failed = failed && changed,
            .noted = watch_take_line()};
}

}  // namespace

volume_outcome on_volume_look(volume_call call, volume_call ready) {
    {
        pthread_rwlock_rdlock(&volume_hold);
        const volume_held held(&volume_hold);
        if (volume_run(ready) != 0) return {.result = volume_run(call), .unsynced = false};
    }
    return on_volume(call, VOLUME_LEARNS);
}

volume_outcome on_volume(volume_call call, volume_kind kind) {
    if (kind == VOLUME_LOOKS) {
        pthread_rwlock_rdlock(&volume_hold);
        const volume_held held(&volume_hold);
        return {.result = volume_run(call), .unsynced = false};
    }
    turn mine{.call = call, .kind = kind};
    std::vector<turn *> taken;  // the line this worker runs
    {
        auto held = hold_mutex(&line_lock);
        waiting.push_back(&mine);
        if (running) {
            held.reset();
            if (wait_for_turn(&mine) == DONE) return mine.outcome;
            held = hold_mutex(&line_lock);
        }
        running = true;
        taken.swap(waiting);
    }
    const line_run done = run_all(taken);
    // the watchers are told before any reply of the line goes out, and
    // before the next line runs, so that they hear of the lines in order;
    // looks go on beside the wait, outside the hold
    watch_deliver(done.noted, done.failed);
    turn *next = nullptr;
    {
        auto held = hold_mutex(&line_lock);
        if (waiting.empty()) running = false;
        else next = next_leader();
    }
    if (next != nullptr) tell(next, LEADS);
    for (turn *t : taken)
        if (t != &mine) tell(t, DONE);
    // the replies may go out before this sync, in ordered mode alone; it
    // runs beside the next line, which syncs before its own links anyway
    if (done.sync_due) volume_sync_after_replies();
    return mine.outcome;
}
