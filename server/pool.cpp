// The pool of worker threads and the connections handed to them. A worker
// takes the oldest connection handed, serves it until it ends, and comes
// back for the next.
#include "pool.h"

#include <cerrno>
#include <csignal>

#include "errore.h"
#include "server.h"

namespace {

constexpr const char *MODULE = "pool";

// Lock rules: pool_lock guards everything below except `attributes`, which
// is set before the first worker starts and only read after. Workers with no
// connection sleep on handed_one. pool_lock is never held together with
// `lock` or the volume's hold.
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t handed_one = PTHREAD_COND_INITIALIZER;
const pthread_attr_t *attributes = nullptr;
int workers = 0;  // started and not ended
int serving = 0;  // of them, those that have a connection
// Connections handed and not yet taken, oldest at `first`: each is admitted,
// so there are never more than MAX_CONNECTIONS.
channel_t handed[MAX_CONNECTIONS];
int first = 0;
int untaken = 0;
bool closing = false;

// The next connection handed, once there is one; -1 when the pool closes
// with none left, and the worker is then no longer counted.
channel_t take_connection() {
    auto held = hold_mutex(&pool_lock);
    while (untaken == 0 && !closing) pthread_cond_wait(&handed_one, held.get());
    if (untaken == 0) {
        workers--;
        return -1;
    }
    const channel_t sk_cl = handed[first];
    first = (first + 1) % MAX_CONNECTIONS;
    untaken--;
    serving++;
    return sk_cl;
}

// The worker is counted free before its connection leaves service: a
// connection admitted in the place it frees then finds it on its way back
// instead of starting another thread.
void finish_connection(channel_t sk_cl) {
    {
        auto held = hold_mutex(&pool_lock);
        serving--;
    }
    withdraw_connection(sk_cl);
    closeSocket(sk_cl);
}

void *worker_main(void *) {
    for (;;) {
        const channel_t sk_cl = take_connection();
        if (sk_cl < 0) return nullptr;
        serve_connection(sk_cl);
        finish_connection(sk_cl);
    }
}

// Starts a worker with every signal blocked, a mask it inherits: SIGINT and
// SIGTERM must reach the main thread only, and nothing may interrupt a
// worker's reads and writes. Called with pool_lock held. true, or false
// with errore recording why.
bool start_worker() {
    sigset_t all;
    sigset_t was;
    if (sigfillset(&all) != 0) {
        errore(MODULE, __LINE__, "Server: error sigfillset", errno);
        return false;
    }
    // a worker that could not block its signals is not started at all
    if (const int masked = pthread_sigmask(SIG_SETMASK, &all, &was); masked != 0) {
        errore(MODULE, __LINE__, "Server: pthread_sigmask error 'sigsetmask'", masked);
        return false;
    }
    pthread_t tid;
    const int started = pthread_create(&tid, attributes, worker_main, nullptr);
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (started != 0) {
        errore(MODULE, __LINE__, "Server: error pthread_create", started);
        return false;
    }
    workers++;
    return true;
}

}  // namespace

void pool_start(const pthread_attr_t *pta) {
    attributes = pta;
    auto held = hold_mutex(&pool_lock);
    for (int i = 0; i < WORKERS_AHEAD; i++)
        if (!start_worker()) return;
}

bool pool_hand(channel_t sk_cl) {
    auto held = hold_mutex(&pool_lock);
    // a worker with no connection, waiting or on its way back, takes it
    const int free_workers = workers - serving - untaken;
    if (free_workers <= 0 && !start_worker()) return false;
    handed[(first + untaken) % MAX_CONNECTIONS] = sk_cl;
    untaken++;
    pthread_cond_signal(&handed_one);
    return true;
}

void pool_close() {
    {
        auto held = hold_mutex(&pool_lock);
        closing = true;
    }
    pthread_cond_broadcast(&handed_one);
}
