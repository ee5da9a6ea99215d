// Sending messages on a stream socket (type, length, body), and the socket
// endpoints; receiving is receive.cpp.
#include "tavcom.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errore.h"

static_assert(sizeof(sockaddr_un) == 110 &&
                  sizeof(sockaddr_un::sun_path) == UNIX_PATH_MAX,
              "the socket address is 2 bytes of family and 108 of path");
static_assert(sizeof(uint32_t) == 4, "the length travels in 4 bytes");

namespace {
constexpr const char *MODULE = "tavcom";

// After a failed attempt: pauses and says whether another attempt is due.
// errno still tells why the attempt failed.
bool next_attempt(unsigned *nsec) {
    if (*nsec > TAVCOM_LAST_PAUSE) return false;
    int e = errno;
    tavcom_pause(*nsec);
    errno = e;
    *nsec *= 2;
    return true;
}

// The pieces of a message on the wire, in the order they travel. Each
// keeps its own attempts when it is sent.
enum piece { PIECE_TYPE, PIECE_LENGTH, PIECE_BODY, PIECE_COUNT };

const char *const send_failure[PIECE_COUNT] = {
    "Error send message 'type'",
    "Error send message 'length'",
    "Error send message 'buffer'",
};

// The piece that holds the message's byte at offset done.
piece piece_at(size_t done) {
    if (done == 0) return PIECE_TYPE;
    if (done < HEAD_SIZE) return PIECE_LENGTH;
    return PIECE_BODY;
}

// What is still unsent of head and body (the body in count parts, one
// after another), as the vector of one write in part, which has room for
// count + 1 entries. Returns the number of entries filled.
int unsent(const char *head, const iovec *body, int count, size_t done, iovec *part) {
    int n = 0;
    if (done < HEAD_SIZE)
        part[n++] = {.iov_base = const_cast<char *>(head + done),
                     .iov_len = HEAD_SIZE - done};
    size_t skip = done > HEAD_SIZE ? done - HEAD_SIZE : 0;  // of the body, sent already
    for (int i = 0; i < count; i++) {
        if (skip >= body[i].iov_len) {
            skip -= body[i].iov_len;
            continue;
        }
        part[n++] = {.iov_base = static_cast<char *>(body[i].iov_base) + skip,
                     .iov_len = body[i].iov_len - skip};
        skip = 0;
    }
    return n;
}

// Writes head and body, each write gathering everything still unsent, so
// that a message the socket can take leaves in one system call. A write may
// take only part; the rest follows at once, so no byte is sent twice. A
// failed write costs an attempt of the piece holding the first unsent byte,
// and progress gives none back: each piece fails as it would on its own.
// PIECE_COUNT when everything went out, otherwise the piece that ran out of
// attempts (errno from its last write).
piece send_pieces(channel_t sc, const char *head, const iovec *body, int count,
                  size_t body_len) {
    unsigned nsec[PIECE_COUNT] = {1, 1, 1};
    const size_t total = HEAD_SIZE + body_len;
    // a message of few parts (every one but the mount's appends) needs no
    // room from the heap
    iovec few[4];
    std::vector<iovec> many(count + 1 > 4 ? static_cast<size_t>(count) + 1 : 0);
    iovec *part = many.empty() ? few : many.data();
    size_t done = 0;
    while (done < total) {
        const int n = unsent(head, body, count, done, part);
        ssize_t w = writev(sc, part, n);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // a write that takes nothing counts as failed, so that it cannot
        // loop for ever
        const piece p = piece_at(done);
        if (!next_attempt(&nsec[p])) return p;
    }
    return PIECE_COUNT;
}

// The type and the length as they travel.
void fill_head(char head[HEAD_SIZE], char type, uint32_t length) {
    head[0] = type;
    memcpy(head + 1, &length, sizeof length);
}

}  // namespace

// Zero-filled, so that a path of exactly 108 bytes needs no zero byte.
sockaddr_un socket_address(const char *path, size_t n) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, n);
    return addr;
}

namespace {

// strnlen bounded one past the limit: enough to tell a long path.
size_t path_length(const char *path) {
    return strnlen(path, UNIX_PATH_MAX + 1);
}
// A new AF_UNIX stream socket and its address for path. The socket comes
// first, so a failed creation is -1 whatever the path; a path over
// UNIX_PATH_MAX is -11 with nothing left open.
int new_endpoint(const char *path, sockaddr_un *addr, const char *create_text,
                 const char *long_text) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    if (s == -1) {
        errore(MODULE, __LINE__, create_text, errno);
        return CH_FAIL;
    }
    size_t n = path_length(path);
    if (n > UNIX_PATH_MAX) {
        errore(MODULE, __LINE__, long_text, errno);
        close(s);
        return CH_PATH_LONG;
    }
    *addr = socket_address(path, n);
    return s;
}

// Shuts the socket down in the directions how, then closes it, also when
// the shutdown failed. 0, or -1 after either failure.
int shut_and_close(int s, int how, const char *close_text) {
    int result = 0;
    if (shutdown(s, how) == -1) {
        errore(MODULE, __LINE__, "client: socket shutdown", errno);
        result = CH_FAIL;
    }
    if (close(s) == -1) {
        errore(MODULE, __LINE__, close_text, errno);
        return CH_FAIL;
    }
    return result;
}

}  // namespace

int sendMessage(channel_t sc, message_t *msg) {
    char head[HEAD_SIZE];
    fill_head(head, msg->type, msg->length);
    const iovec body = {.iov_base = msg->buffer, .iov_len = msg->length};
    // a piece that runs out of attempts ends the send: the later ones are
    // not attempted and the record, body included, stays the caller's
    const piece failed = send_pieces(sc, head, &body, 1, msg->length);
    if (failed != PIECE_COUNT) {
        errore(MODULE, __LINE__, send_failure[failed], errno);
        return CH_FAIL;
    }
    // also a block attached to an empty body goes: the record is then ready
    // for the next receive, which does not release what buffer holds
    free(msg->buffer);
    msg->buffer = nullptr;
    return static_cast<int>(HEAD_SIZE + msg->length);
}

int sendMessageParts(channel_t sc, char type, const iovec *parts, int count) {
    size_t length = 0;
    for (int i = 0; i < count; i++) length += parts[i].iov_len;
    // the vector of one write holds the head's entry besides the parts
    if (count < 0 || count >= IOV_MAX || length > UINT32_MAX) {
        errno = count < 0 || count >= IOV_MAX ? EINVAL : EOVERFLOW;
        errore(MODULE, __LINE__, send_failure[PIECE_LENGTH], errno);
        return CH_FAIL;
    }
    char head[HEAD_SIZE];
    fill_head(head, type, static_cast<uint32_t>(length));
    const piece failed = send_pieces(sc, head, parts, count, length);
    if (failed != PIECE_COUNT) {
        errore(MODULE, __LINE__, send_failure[failed], errno);
        return CH_FAIL;
    }
    return static_cast<int>(HEAD_SIZE + length);
}

namespace {

// Writes what is unsent of head and body from offset done of the message
// on, on a non-blocking socket: a write that cannot go on waits at most
// frame_ms for room, and any failure ends the send (a peer that has gone
// does not come back). 0, CH_FAIL or CH_STALLED.
int write_within(channel_t sc, const char *head, const iovec &body, size_t done,
                 const channel_bounds *b) {
    const size_t total = HEAD_SIZE + body.iov_len;
    while (done < total) {
        iovec part[2];
        const int n = unsent(head, &body, 1, done, part);
        const ssize_t w = writev(sc, part, n);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // a peer that takes nothing for frame_ms holds the sender no longer
            struct pollfd p = {.fd = sc, .events = POLLOUT, .revents = 0};
            const int ready = poll(&p, 1, b->frame_ms);
            if (ready != 0) continue;  // room, or an error the next write tells
            errore(MODULE, __LINE__, send_failure[piece_at(done)], ETIMEDOUT);
            return CH_STALLED;
        }
        errore(MODULE, __LINE__, send_failure[piece_at(done)], errno);
        return CH_FAIL;
    }
    return 0;
}

}  // namespace

int sendMessageWithin(channel_t sc, message_t *msg, const channel_bounds *b) {
    char head[HEAD_SIZE];
    fill_head(head, msg->type, msg->length);
    const iovec body = {.iov_base = msg->buffer, .iov_len = msg->length};
    if (const int r = write_within(sc, head, body, 0, b); r != 0) return r;
    free(msg->buffer);
    msg->buffer = nullptr;
    return static_cast<int>(HEAD_SIZE + msg->length);
}

int sendHeadWithin(channel_t sc, char type, uint32_t length, const channel_bounds *b) {
    char head[HEAD_SIZE];
    fill_head(head, type, length);
    return write_within(sc, head, iovec{.iov_base = nullptr, .iov_len = 0}, 0, b);
}

int sendBytesWithin(channel_t sc, const char *bytes, size_t n, const channel_bounds *b) {
    // past the head, which is not looked at
    const iovec body = {.iov_base = const_cast<char *>(bytes), .iov_len = n};
    return write_within(sc, nullptr, body, HEAD_SIZE, b);
}

serverChannel_t createServerChannel(const char *path) {
    sockaddr_un addr;
    int s = new_endpoint(path, &addr, "Server: socket create",
                         "Server: socket path too long (exceeding UNIX_PATH_MAX)");
    if (s < 0) return s;
    if (bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == -1) {
        int e = errno;
        close(s);
        errore(MODULE, __LINE__, "Server: socket bind", e);
        return CH_FAIL;
    }
    if (listen(s, LISTEN_BACKLOG) == -1) {
        int e = errno;
        close(s);
        errore(MODULE, __LINE__, "Server: socket listen", e);
        return CH_FAIL;
    }
    return s;
}

namespace {

// Room in the socket for a whole message of the mount's largest pieces
// (1 MiB and its head), so that one goes in one write and the reader is
// woken once for it rather than once for every default-sized share; the
// kernel caps it at its own limit (net.core.wmem_max), which only makes
// it go in more writes. A socket left with less room still works.
void room_for_large_pieces(int s) {
    const int bytes = 2 << 20;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

}  // namespace

channel_t acceptConnection(serverChannel_t s) {
    // no retry after a signal: the server leaves its accept loop that way
    int c = accept(s, nullptr, nullptr);
    if (c == -1) errore(MODULE, __LINE__, "Server: socket accept", errno);
    else room_for_large_pieces(c);
    return c;
}

int closeSocket(int s) {
    return shut_and_close(s, SHUT_RDWR, "Server: socket close");
}

channel_t openConnection(const char *path) {
    sockaddr_un addr;
    int s = new_endpoint(path, &addr, "Client: socket create",
                         "Client: socket path too long (exceeding UNIX_PATH_MAX)");
    if (s < 0) return s;
    room_for_large_pieces(s);
    // the server may not be listening yet: the same socket tries again;
    // a socket that refuses this user's permission goes on refusing, and a
    // wait would only hide why
    unsigned nsec = 1;
    do {
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return s;
        if (errno == EACCES) {
            close(s);
            errore(MODULE, __LINE__, "Client: socket connect", EACCES);
            return CH_DENIED;
        }
    } while (next_attempt(&nsec));
    int e = errno;
    close(s);
    errore(MODULE, __LINE__, "Client: socket connect", e);
    return CH_FAIL;
}

bool channelAnswers(const char *path, bool *denied) {
    sockaddr_un addr;
    const int s = new_endpoint(path, &addr, "Client: socket create",
                               "Client: socket path too long (exceeding UNIX_PATH_MAX)");
    if (s < 0) return false;
    const bool answers = connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (denied != nullptr) *denied = !answers && errno == EACCES;
    close(s);
    return answers;
}

int closeConnection(channel_t sc) {
    // only the sending direction: the server's worker sees the end of the
    // stream and may still have a reply on its way
    return shut_and_close(sc, SHUT_WR, "client: socket close");
}
