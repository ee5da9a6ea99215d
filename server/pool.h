// The worker threads: started ahead of the connections, and kept once their
// connection has gone, waiting for the next one, so that a new connection
// costs a wake-up rather than a thread's start. Each connection is still
// served by one worker of its own while it lasts.
#pragma once

#include <pthread.h>

#include "com_defs.h"

// Workers started with the server, before its first connection.
constexpr int WORKERS_AHEAD = 4;

// Starts WORKERS_AHEAD workers with the attributes pta (detached), which
// the pool keeps for the workers it starts later; pta must outlive the
// pool. A worker that cannot start is recorded through errore and left to
// be started when a connection needs it.
void pool_start(const pthread_attr_t *pta);
// Hands an admitted connection to a worker that has none, starting one
// when every worker has one: true, or false when no worker could be
// started (errore records why; the connection is still the caller's).
bool pool_hand(channel_t sk_cl);
// Once every connection has left service: the workers waiting for one end.
void pool_close();
