// The server's shared state. The volume (`fs`, `f_ctrl`) is not part of it:
// volume.cpp keeps it, and hands it to each call made in a turn or a look.
//
// Lock rules: the volume's hold (turns.cpp) is taken around volume calls
// only: shared by calls that only look, which may run side by side, and
// exclusive for a line of changes and reads, since those change what the
// image holds or what `f_ctrl` remembers; handlers take it through their
// turn (turns.h), which may run the calls of other workers' requests in the
// same hold. `lock` guards `num_threads` and `my_socket`; `wait_me` goes
// with it and is signalled each time a connection leaves service. The
// volume's hold and `lock` are never held together.
#pragma once

#include <csignal>
#include <cstdio>
#include <pthread.h>

#include <atomic>
#include <memory>

#include "com_defs.h"
#include "fat.h"
#include "file_read.h"
#include "lista.h"
#include "tavcom.h"
#include "volume.h"

// Set by gestore (so lock-free): the accept loop ends, and each worker
// closes its connection once what it had begun to receive is answered.
extern std::atomic<int> quitflag;
static_assert(std::atomic<int>::is_always_lock_free);
// Readable once the server stops: gestore writes a byte that nobody reads,
// so every worker waiting on its socket sees it at once and for good.
extern int stop_fd;
// What bounds every connection (limits and deadlines, stop_fd), set before
// the first worker starts and only read after.
extern channel_bounds client_bounds;
extern pthread_mutex_t lock;
extern pthread_cond_t wait_me;

extern int num_threads;  // connections in service, never above MAX_CONNECTIONS
extern serverChannel_t sk_ascolto;
extern lista my_socket;

// Holding a mutex for a scope: the guard unlocks it on every path.
struct mutex_unlocker {
    void operator()(pthread_mutex_t *m) const { pthread_mutex_unlock(m); }
};
using mutex_hold = std::unique_ptr<pthread_mutex_t, mutex_unlocker>;
inline mutex_hold hold_mutex(pthread_mutex_t *m) {
    pthread_mutex_lock(m);
    return mutex_hold(m);
}

void gestore(int sig);
// Serves one connection until it ends (worker.cpp), in a thread of the
// pool (pool.h) whose signals are all blocked; the connection stays in
// service, for the caller to withdraw and close.
void serve_connection(channel_t sk_cl);

// Carries out one received request on the served volume (comandi.cpp),
// taking its turn itself, and leaves the reply in the same record: "0" or
// "E" for each request of the list (requests.h: the tools' five and the
// mount's six, comandi_mount.h, and the watch, watch.h), the record untouched for any other type. The request body
// is released; a reply body belongs to the record. A "G" or "R" reply
// longer than one piece is left in rest instead (rest->length not 0), for
// send_long_reply, the record holding a bare "0".
void msg_handle(message_t *msg, reply_rest *rest);

// The connections in service (connections.cpp); each takes `lock` itself.
// Counts and registers a connection, waiting while MAX_CONNECTIONS are in
// service: false when the registry refused it (then it is not counted).
bool admit_connection(channel_t sk_cl);
// Counts a connection down, withdraws it from the registry and signals
// wait_me: the one way out of service, for a worker whose client has gone
// and for a connection whose worker could not start. The handle is closed
// only after it, so that a handle in the registry is always its connection.
void withdraw_connection(channel_t sk_cl);
// Returns once no connection is in service: true, or false when the
// deadline (CLOCK_REALTIME) came first.
bool wait_for_no_connections(const timespec &deadline);
// Shuts down both directions of every connection in service, so that its
// worker's waits on the client end at once; each worker still closes its
// own.
void shut_down_connections();
