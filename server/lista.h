// The registry of connections in service: a stack of handles in a singly
// linked list, newest on top. No locking of its own: in the server every
// call is made with `lock` held.
#pragma once

#include "com_defs.h"

// The most connections the server has in service at once: the accept loop
// waits while this many are.
constexpr int MAX_CONNECTIONS = 50;

// false and true are keywords of the language, so the enumerators are upper case.
enum boolean { FALSE = 0, TRUE = 1 };

// One node: one connection in service (the original design gave each
// connection a thread of its own, hence the name, which its interface
// keeps).
struct thread {
    channel_t sk_cl;
    thread *next;  // next older node, null for the oldest
};

struct lista {
    int num_threads;   // nodes in the list: connections, not threads
    thread *top_elem;  // newest node, null when empty
};

void inizializza(lista *stack);
// 0, or the allocator's error number (positive) with the registry unchanged.
int ins_new_elem(channel_t sk_cl, lista *s);
// Removes the newest node holding sk_cl: 0, or -1 when there is none.
int rimuovi(channel_t sk_cl, lista *s);
int delete_elem(const channel_t sk_cl, thread **pun);
// Pops the newest handle, -1 when empty.
channel_t estrazione(lista *s);
boolean full(const lista *s);  // exactly MAX_CONNECTIONS nodes
// The newest handle; the registry must not be empty.
channel_t leggi_sk_cl(lista *s);
