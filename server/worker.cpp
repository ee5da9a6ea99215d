// The connection worker: receives each request, has it carried out by the
// handlers (comandi.cpp) and sends the reply they left in the same record,
// until the client closes the connection, breaks the bounds of
// client_bounds or the server stops.
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "errore.h"
#include "server.h"
#include "tavcom.h"

namespace {

constexpr const char *MODULE = "worker";

// Every signal blocked: SIGINT and SIGTERM must reach the main thread only,
// and nothing may interrupt this worker's reads and writes. false on failure.
bool block_signals() {
    sigset_t set;
    if (sigfillset(&set) != 0) {
        errore(MODULE, __LINE__, "Server: error sigfillset", errno);
        return false;
    }
    const int masked = pthread_sigmask(SIG_SETMASK, &set, nullptr);
    if (masked != 0) {
        errore(MODULE, __LINE__, "Server: pthread_sigmask error 'sigsetmask'", masked);
        return false;
    }
    return true;
}

// The bounded receive and send wait in poll, never in a read or a write.
bool nonblocking(channel_t sk_cl) {
    const int flags = fcntl(sk_cl, F_GETFL);
    if (flags >= 0 && fcntl(sk_cl, F_SETFL, flags | O_NONBLOCK) == 0) return true;
    errore(MODULE, __LINE__, "Server: error fcntl 'O_NONBLOCK'", errno);
    return false;
}

// Why a connection is closed, on the server's standard error, for the
// clients that break a bound: the one place that says it. A client that
// leaves, stays idle too long or is stopped with the server says nothing.
void say_why_closed(int result, bool receiving, const message_t &msg) {
    const channel_bounds &b = client_bounds;
    if (result == CH_TOO_LONG)
        fprintf(stderr,
                "server: a request of %u bytes is over the limit of %u bytes; its connection "
                "is closed\n",
                unsigned(msg.length), unsigned(b.max_length));
    if (result == CH_STALLED)
        fprintf(stderr, "server: a %s for %d s; its connection is closed\n",
                receiving ? "request stopped arriving" : "reply was not taken", b.frame_ms / 1000);
}

void serve(channel_t sk_cl) {
    message_t msg = {.type = 0, .length = 0, .buffer = nullptr};
    for (;;) {
        const int received = receiveMessageWithin(sk_cl, &msg, &client_bounds);
        if (received < 0) {
            say_why_closed(received, true, msg);
            break;
        }
        msg_handle(&msg);
        const int sent = sendMessageWithin(sk_cl, &msg, &client_bounds);
        if (sent < 0) {
            say_why_closed(sent, false, msg);
            break;
        }
        // a stopping server answers what each connection had begun to send,
        // and nothing after it
        if (quitflag != 0) break;
    }
    free(msg.buffer);  // a reply whose send failed
}

}  // namespace

void *thread_servernte(void *sk) {
    const channel_t sk_cl = static_cast<channel_t>(reinterpret_cast<intptr_t>(sk));
    if (block_signals() && nonblocking(sk_cl)) serve(sk_cl);
    withdraw_connection(sk_cl);
    closeSocket(sk_cl);
    return nullptr;
}
