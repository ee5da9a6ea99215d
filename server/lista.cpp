// The registry of connections in service. The caller holds the server's
// `lock` around every call.
#include "lista.h"

#include <cerrno>
#include <cstdlib>

#include "errore.h"

namespace {
constexpr const char *MODULE = "lista";
}  // namespace

void inizializza(lista *stack) {
    stack->num_threads = 0;
    stack->top_elem = nullptr;
}

int ins_new_elem(channel_t sk_cl, lista *s) {
    auto *node = static_cast<thread *>(malloc(sizeof(thread)));
    if (node == nullptr)
        return errore(MODULE, __LINE__,
                      "Errore nel creare un nuovo elemento (STACK)", errno);
    node->sk_cl = sk_cl;
    node->next = s->top_elem;
    s->top_elem = node;
    s->num_threads++;
    return 0;
}

int delete_elem(const channel_t sk_cl, thread **pun) {
    // the newest node with the handle goes first: a number reused by a new
    // connection is registered on top of the old one
    for (thread **link = pun; *link != nullptr; link = &(*link)->next) {
        thread *node = *link;
        if (node->sk_cl != sk_cl) continue;
        *link = node->next;
        free(node);
        return 0;
    }
    return -1;
}

int rimuovi(channel_t sk_cl, lista *s) {
    if (s->top_elem == nullptr) return -1;
    int r = delete_elem(sk_cl, &s->top_elem);
    if (r == 0) s->num_threads--;
    return r;
}

channel_t estrazione(lista *s) {
    thread *node = s->top_elem;
    if (node == nullptr) return -1;
    channel_t sk_cl = node->sk_cl;
    s->top_elem = node->next;
    s->num_threads--;
    free(node);
    return sk_cl;
}

boolean full(const lista *s) { return s->num_threads == MAX_CONNECTIONS ? TRUE : FALSE; }

channel_t leggi_sk_cl(lista *s) { return s->top_elem->sk_cl; }
