// Serving one connection: receives each request, has it carried out by the
// handlers (comandi.cpp) and sends the reply they left in the same record
// (or, for a long read, a piece at a time: file_read.h), until the client
// closes the connection, breaks the bounds of client_bounds or the server
// stops; or, once an "N" is answered "0", as a watcher's stream (watch.h)
// until that ends. The thread that does it is the pool's (pool.cpp).
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "errore.h"
#include "protocol.h"
#include "server.h"
#include "tavcom.h"
#include "watch.h"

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
    if (result == CH_CROWDED)
        fprintf(stderr,
                "server: a request of %u bytes finds no room among the bodies being received "
                "(--max-bodies); its connection is closed\n",
                unsigned(msg.length));
    if (result == CH_STALLED)
        fprintf(stderr, "server: a %s for %d s; its connection is closed\n",
                receiving ? "request stopped arriving" : "reply was not taken", b.frame_ms / 1000);
    if (result == CH_SLOW)
        fprintf(stderr,
                "server: a request did not arrive whole within %d s; its connection is closed\n",
                b.frame_ms / 1000);
    if (result == LONG_UNREAD)
        fputs("server: a reply's bytes could not be read after its head went out; its "
              "connection is closed\n",
              stderr);
}

// Sends the reply that the handler left: from the record, or a piece at a
// time from rest.
int send_reply(channel_t sk_cl, message_t *msg, const reply_rest &rest) {
    if (rest.length == 0) return sendMessageWithin(sk_cl, msg, &client_bounds);
    // the record holds a bare "0" without a body: the long reply sends its head
    return send_long_reply(sk_cl, rest, &client_bounds);
}

// A watcher's stream, once its "0" is out: the worker waits for its
// acknowledgements, with no idle limit (notices may be rare), until the
// watcher leaves or sends anything else, its stream is ended (an overflow
// shuts the socket down) or the server stops.
void serve_watcher(channel_t sk_cl, watcher *w, channel_inbox *inbox) {
    channel_bounds b = client_bounds;
    b.idle_ms = -1;
    for (;;) {
        message_t msg = {.type = 0, .length = 0, .buffer = nullptr};
        const int received = receiveMessageBuffered(sk_cl, &msg, &b, inbox);
        if (received == CH_STOPPED) watch_end_at_stop(w);
        if (received < 0) {
            say_why_closed(received, true, msg);
            break;
        }
        free(msg.buffer);
        channelReturnRoom(&b, msg.length);
        if (msg.type != NOTICES_TAKEN || !watch_acked(w)) break;
    }
    watch_close(w);
}

// The reply of an "N" that the handler accepted: false when the
// connection ends (a stream served to its end, or a "0" not sent), true
// when the places were taken meanwhile and the connection serves on.
bool begin_watch(channel_t sk_cl, message_t *msg, channel_inbox *inbox) {
    watcher w;
    w.sk = sk_cl;
    const watch_opened opened = watch_open(sk_cl, msg, &w);
    if (opened == WATCH_FAILED) return false;
    if (opened == WATCH_OPEN) {
        serve_watcher(sk_cl, &w, inbox);
        return false;
    }
    free(msg->buffer);
    msg->buffer = nullptr;
    refuse_silently(msg, refusal::coded, WIRE_EBADARG);
    return sendMessageWithin(sk_cl, msg, &client_bounds) >= 0;
}

void serve(channel_t sk_cl) {
    watch_serving(sk_cl);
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
        const uint32_t body_length = msg.length;
        const bool watch = msg.type == 'N';
        reply_rest rest;
        msg_handle(&msg, &rest);
        if (watch && msg.type == '0') {
            channelReturnRoom(&client_bounds, body_length);
            if (!begin_watch(sk_cl, &msg, &inbox)) break;
        } else {
            // the handler has released the request body (or made it the
            // reply of an unknown type, which is sent at once)
            const int sent = send_reply(sk_cl, &msg, rest);
            channelReturnRoom(&client_bounds, body_length);
            if (sent < 0) {
                say_why_closed(sent, false, msg);
                break;
            }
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
