// The connections in service: their count, which caps them at
// MAX_CONNECTIONS (lista.h) and which the shutdown waits on, and their
// registry, through which the shutdown cuts the ones that keep it waiting.
// A connection enters service in admit_connection and leaves it in
// withdraw_connection, nowhere else, so the count and the registry agree
// whenever `lock` is free.
#include <sys/socket.h>

#include <cerrno>

#include "server.h"

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t wait_me = PTHREAD_COND_INITIALIZER;
int num_threads = 0;
lista my_socket{};

bool admit_connection(channel_t sk_cl) {
    auto held = hold_mutex(&lock);
    while (num_threads == MAX_CONNECTIONS) pthread_cond_wait(&wait_me, held.get());
    if (ins_new_elem(sk_cl, &my_socket) != 0) return false;
    num_threads++;
    return true;
}

void withdraw_connection(channel_t sk_cl) {
    {
        auto held = hold_mutex(&lock);
        num_threads--;
        rimuovi(sk_cl, &my_socket);
    }
    // only the main thread waits on wait_me, so one signal per withdrawn
    // connection suffices
    pthread_cond_signal(&wait_me);
}

bool wait_for_no_connections(const timespec &deadline) {
    auto held = hold_mutex(&lock);
    while (num_threads != 0)
        if (pthread_cond_timedwait(&wait_me, held.get(), &deadline) == ETIMEDOUT)
            return num_threads == 0;
    return true;
}

void shut_down_connections() {
    auto held = hold_mutex(&lock);
    for (const thread *t = my_socket.top_elem; t != nullptr; t = t->next)
        shutdown(t->sk_cl, SHUT_RDWR);
}
