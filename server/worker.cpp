// Serving one connection: receives each request, has it carried out by the
// handlers (comandi.cpp) and sends the reply they left in the same record,
// until the client closes the connection, breaks the bounds of
// client_bounds or the server stops. The thread that does it is the pool's
// (pool.cpp).
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "errore.h"
#include "server.h"
#include "tavcom.h"

namespace {

constexpr const char *MODULE = "worker";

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
    // the connection's own: a head and a small body come in one read, and
    // requests sent back to back wait here for their turn
    channel_inbox inbox;
    for (;;) {
        const int received = receiveMessageBuffered(sk_cl, &msg, &client_bounds, &inbox);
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

void serve_connection(channel_t sk_cl) {
    if (nonblocking(sk_cl)) serve(sk_cl);
}
