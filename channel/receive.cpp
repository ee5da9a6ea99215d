// Receiving one message: its head, then its body in memory that grows as
// the bytes arrive, with or without the bounds of an untrusted peer, and
// with or without a connection's inbox of bytes read ahead.
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "errore.h"
#include "tavcom.h"

namespace {

constexpr const char *MODULE = "tavcom";
// What a head alone may make the receiver allocate: a longer body gets
// more room only as its bytes arrive, so a peer announcing 4 GiB and
// sending nothing costs this much at most.
constexpr size_t FIRST_PIECE = 64 * 1024;

// Where a receive reads from, and what bounds it (null: nothing, a plain
// blocking read).
struct source {
    channel_t sc;
    const channel_bounds *bounds;
    channel_inbox *inbox;  // null: no byte past the message is read
    bool begun = false;    // a byte of the message has arrived
    // bytes of the begun message came after a wait for them: the message
    // did not simply stop arriving
    bool went_on = false;
    timespec first{};  // when the first byte was taken (CLOCK_MONOTONIC)
    uint64_t reserved = 0;  // of bounds->bodies, for the body being received
};

timespec monotonic_now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Bytes of the message have been taken: the first ones start its clock.
void took_bytes(source *s) {
    if (s->begun) return;
    s->begun = true;
    if (s->bounds != nullptr) s->first = monotonic_now();
}

// How long a wait may last: until an idle connection's time is up, or
// until a begun message's, which is counted from its first byte, so that
// a peer sending a byte now and then cannot hold the connection for ever.
int wait_ms(const source &s) {
    const channel_bounds &b = *s.bounds;
    if (!s.begun) return b.idle_ms;
    const timespec now = monotonic_now();
    const long long spent = (now.tv_sec - s.first.tv_sec) * 1000LL +
                            (now.tv_nsec - s.first.tv_nsec) / 1000000;
    return spent >= b.frame_ms ? 0 : static_cast<int>(b.frame_ms - spent);
}

// Waits until the socket has bytes, its end or an error to tell: 0, or
// CH_IDLE, CH_STALLED, CH_SLOW, CH_STOPPED, CH_FAIL.
int wait_readable(const source &s) {
    const channel_bounds &b = *s.bounds;
    struct pollfd p[2] = {{.fd = s.sc, .events = POLLIN, .revents = 0},
                          {.fd = b.stop_fd, .events = POLLIN, .revents = 0}};
    const nfds_t n = b.stop_fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = poll(p, n, wait_ms(s));
        // the socket first: a byte that is there is taken even when stopping
        if (ready > 0 && p[0].revents != 0) return 0;
        if (ready > 0) return CH_STOPPED;
        if (ready == 0) {
            errno = ETIMEDOUT;
            if (!s.begun) return CH_IDLE;
            return s.went_on ? CH_SLOW : CH_STALLED;
        }
        if (errno != EINTR) return CH_FAIL;
    }
}

// One read of the socket of at most n bytes: the count, 0 at the end of the
// stream, or a channel result (negative), errno telling why. A signal that
// interrupts a read before data arrives is not a failure of the connection;
// without bounds, a read that would wait (a receive time-out) is.
ssize_t read_socket(source *s, char *p, size_t n) {
    bool waited = false;  // inside the message, for the bytes of this read
    for (;;) {
        const ssize_t r = read(s->sc, p, n);
        if (r > 0) {
            s->went_on = s->went_on || waited;
            took_bytes(s);
        }
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (s->bounds == nullptr || (errno != EAGAIN && errno != EWOULDBLOCK)) return CH_FAIL;
        waited = s->begun;
        if (const int w = wait_readable(*s); w != 0) return w;
    }
}

// At most n bytes of the message, as read_socket counts them: the inbox's
// first, which are taken before any deadline or stop is looked at, as bytes
// waiting in the socket are. A part smaller than the inbox is read through
// it, so that one read takes whatever the peer has sent; a larger one goes
// straight where it belongs.
ssize_t read_some(source *s, char *p, size_t n) {
    channel_inbox *in = s->inbox;
    if (in == nullptr) return read_socket(s, p, n);
    if (in->start == in->end && n < channel_inbox::CAPACITY) {
        const ssize_t r = read_socket(s, in->bytes, channel_inbox::CAPACITY);
        if (r <= 0) return r;
        in->start = 0;
        in->end = static_cast<size_t>(r);
    }
    if (in->start == in->end) return read_socket(s, p, n);
    const size_t taken = std::min(n, in->end - in->start);
    memcpy(p, in->bytes + in->start, taken);
    in->start += taken;
    took_bytes(s);
    return static_cast<ssize_t>(taken);
}

// Reads exactly n bytes, in one read when they are there; *got says how
// many arrived. 0, CH_CLOSED when the stream ended first, or another
// channel result.
int read_exactly(source *s, char *p, size_t n, size_t *got) {
    *got = 0;
    while (*got < n) {
        const ssize_t r = read_some(s, p + *got, n - *got);
        if (r == 0) return CH_CLOSED;
        if (r < 0) return static_cast<int>(r);
        *got += static_cast<size_t>(r);
    }
    return 0;
}

// What a body's block of room bytes takes from the shared room: what lies
// beyond the first piece, which a head alone may claim anyway.
uint64_t room_cost(size_t room) { return room > FIRST_PIECE ? room - FIRST_PIECE : 0; }

// Reserves what the body's block needs to grow to room bytes, from the
// shared room when there is one: false when it has not that much left.
bool reserve_room(source *s, size_t room) {
    channel_room *shared = s->bounds != nullptr ? s->bounds->bodies : nullptr;
    const uint64_t need = room_cost(room) - s->reserved;
    if (shared == nullptr || need == 0) return true;
    uint64_t left = shared->left.load(std::memory_order_relaxed);
    do {
        if (left < need) return false;
    } while (!shared->left.compare_exchange_weak(left, left - need, std::memory_order_relaxed));
    s->reserved += need;
    return true;
}

// A body that is not handed over gives its room back at once.
void return_reserved(source *s) {
    if (s->reserved != 0) s->bounds->bodies->left.fetch_add(s->reserved, std::memory_order_relaxed);
    s->reserved = 0;
}

// Reads a body of length bytes into a new block of length + 1 bytes, the
// last one zero, growing it as the bytes come: nothing is zeroed first, and
// only what arrived is ever touched. 0 with *out set, or a channel result
// with *out null and the room it reserved given back.
int read_body(source *s, uint32_t length, char **out) {
    *out = nullptr;
    const size_t whole = size_t{length} + 1;  // in size_t: the largest length cannot wrap
    size_t room = std::min(whole, FIRST_PIECE);
    char *body = static_cast<char *>(malloc(room));
    if (body == nullptr) {
        errore(MODULE, __LINE__, "Error malloc 'buffer'", errno);
        return CH_FAIL;
    }
    size_t got = 0;
    // the block grows until the bytes and their zero fit; a length that
    // ends exactly where a piece ends still needs the room for the zero
    while (got < length || room < whole) {
        if (got == room || (got == length && room < whole)) {
            const size_t larger = std::min(whole, room * 2);
            if (!reserve_room(s, larger)) {
                free(body);
                return_reserved(s);
                return CH_CROWDED;
            }
            char *grown = static_cast<char *>(realloc(body, larger));
            if (grown == nullptr) {
                errore(MODULE, __LINE__, "Error realloc 'buffer'", errno);
                free(body);
                return_reserved(s);
                return CH_FAIL;
            }
            body = grown;
            room = larger;
        }
        if (got == length) continue;  // only the zero's room was missing
        // the last byte of the whole block is the zero's
        const size_t fits = (room == whole ? size_t{length} : room) - got;
        const ssize_t r = read_some(s, body + got, fits);
        if (r <= 0) {
            errore(MODULE, __LINE__, "Error read message 'buffer'", errno);
            free(body);
            return_reserved(s);
            return r == 0 ? CH_CLOSED : static_cast<int>(r);
        }
        got += static_cast<size_t>(r);
    }
    body[length] = '\0';  // lets the receiver use the body as a string
    *out = body;
    return 0;
}

int receive(source *s, message_t *msg) {
    // exactly the head, then exactly the body: a byte of the next message
    // stays in the socket, or in the inbox, for the next receive
    char head[HEAD_SIZE];
    size_t got = 0;
    const int h = read_exactly(s, head, HEAD_SIZE, &got);
    // what arrived of the head is in the record, type first, also when the
    // head stays incomplete
    if (got > 0) msg->type = head[0];
    if (got > 1) memcpy(&msg->length, head + 1, got - 1);
    // the stream ending between messages or inside a head: the peer has gone
    if (h == CH_CLOSED) return CH_CLOSED;
    if (h == CH_FAIL)
        errore(MODULE, __LINE__,
               got == 0 ? "Error read message 'type'" : "Error read message 'length'", errno);
    if (h != 0) return h;
    msg->buffer = nullptr;
    if (msg->length == 0) return static_cast<int>(HEAD_SIZE);
    if (s->bounds != nullptr && msg->length > s->bounds->max_length) return CH_TOO_LONG;
    if (const int b = read_body(s, msg->length, &msg->buffer); b != 0) return b;
    return static_cast<int>(HEAD_SIZE + msg->length);
}

}  // namespace

int receiveMessageBuffered(channel_t sc, message_t *msg, const channel_bounds *b,
                           channel_inbox *in) {
    source s{.sc = sc, .bounds = b, .inbox = in};
    return receive(&s, msg);
}

uint64_t channelBodyRoom(uint32_t length) { return room_cost(size_t{length} + 1); }

void channelReturnRoom(const channel_bounds *b, uint32_t length) {
    if (b == nullptr || b->bodies == nullptr) return;
    b->bodies->left.fetch_add(channelBodyRoom(length), std::memory_order_relaxed);
}

int receiveMessage(channel_t sc, message_t *msg) {
    return receiveMessageBuffered(sc, msg, nullptr, nullptr);
}

int receiveMessageWithin(channel_t sc, message_t *msg, const channel_bounds *b) {
    return receiveMessageBuffered(sc, msg, b, nullptr);
}
