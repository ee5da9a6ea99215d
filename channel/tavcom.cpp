// Messages on a stream socket (type, length, body) and the socket endpoints.
#include "tavcom.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "errore.h"

static_assert(sizeof(sockaddr_un) == 110 &&
                  sizeof(sockaddr_un::sun_path) == UNIX_PATH_MAX,
              "the socket address is 2 bytes of family and 108 of path");
static_assert(sizeof(uint32_t) == 4, "the length travels in 4 bytes");

namespace {
constexpr const char *MODULE = "tavcom";
constexpr unsigned LAST_PAUSE = 64;  // 8 attempts: pauses 1, 2, ... 64

// After a failed attempt: pauses and says whether another attempt is due.
// errno still tells why the attempt failed.
bool next_attempt(unsigned *nsec) {
    if (*nsec > LAST_PAUSE) return false;
    int e = errno;
    tavcom_pause(*nsec);
    errno = e;
    *nsec *= 2;
    return true;
}

// Writes all n bytes. A write may take only part of them; the rest follows
// at once, so no byte is sent twice. Only a failed write costs one of the
// piece's attempts, and progress gives none back.
bool send_piece(channel_t sc, const char *p, size_t n) {
    unsigned nsec = 1;
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(sc, p + done, n - done);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        // a write that takes nothing of a non-empty piece counts as failed,
        // so that it cannot loop for ever
        if (!next_attempt(&nsec)) return false;
    }
    return true;
}

enum piece_result { PIECE_DONE, PIECE_ENDED, PIECE_FAILED };

// Reads exactly n bytes, however the platform portions them. A signal that
// interrupts a read before data arrives is not a failure of the connection.
piece_result receive_piece(channel_t sc, char *p, size_t n) {
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(sc, p + done, n - done);
        if (r > 0) {
            done += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return PIECE_ENDED;
        if (errno != EINTR) return PIECE_FAILED;
    }
    return PIECE_DONE;
}

// Zero-filled, so that a path of exactly 108 bytes needs no zero byte.
sockaddr_un socket_address(const char *path, size_t n) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path, n);
    return addr;
}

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
    // a failed piece ends the send: later pieces are not attempted and the
    // record, body included, stays the caller's
    if (!send_piece(sc, &msg->type, 1)) {
        errore(MODULE, __LINE__, "Error send message 'type'", errno);
        return CH_FAIL;
    }
    if (!send_piece(sc, reinterpret_cast<const char *>(&msg->length), 4)) {
        errore(MODULE, __LINE__, "Error send message 'length'", errno);
        return CH_FAIL;
    }
    if (msg->length > 0 && !send_piece(sc, msg->buffer, msg->length)) {
        errore(MODULE, __LINE__, "Error send message 'buffer'", errno);
        return CH_FAIL;
    }
    // also a block attached to an empty body goes: the record is then ready
    // for the next receive, which does not release what buffer holds
    free(msg->buffer);
    msg->buffer = nullptr;
    return static_cast<int>(5 + msg->length);
}

int receiveMessage(channel_t sc, message_t *msg) {
    switch (receive_piece(sc, &msg->type, 1)) {
    case PIECE_DONE: break;
    case PIECE_ENDED: return CH_CLOSED;  // no new message began: a normal end
    case PIECE_FAILED:
        errore(MODULE, __LINE__, "Error read message 'type'", errno);
        return CH_FAIL;
    }
    switch (receive_piece(sc, reinterpret_cast<char *>(&msg->length), 4)) {
    case PIECE_DONE: break;
    case PIECE_ENDED: return CH_CLOSED;
    case PIECE_FAILED:
        errore(MODULE, __LINE__, "Error read message 'length'", errno);
        return CH_FAIL;
    }
    if (msg->length == 0) {
        msg->buffer = nullptr;
        return 5;
    }
    // the zero after the body lets the receiver use it as a string; the
    // size is taken in size_t so that the largest length cannot wrap
    char *body = static_cast<char *>(calloc(size_t{msg->length} + 1, 1));
    if (body == nullptr) {
        msg->buffer = nullptr;
        errore(MODULE, __LINE__, "Error calloc 'buffer'", errno);
        return CH_FAIL;
    }
    piece_result r = receive_piece(sc, body, msg->length);
    if (r != PIECE_DONE) {
        errore(MODULE, __LINE__, "Error read message 'buffer'", errno);
        free(body);
        msg->buffer = nullptr;
        return r == PIECE_ENDED ? CH_CLOSED : CH_FAIL;
    }
    msg->buffer = body;
    return static_cast<int>(5 + msg->length);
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

channel_t acceptConnection(serverChannel_t s) {
    // no retry after a signal: the server leaves its accept loop that way
    int c = accept(s, nullptr, nullptr);
    if (c == -1) errore(MODULE, __LINE__, "Server: socket accept", errno);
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
    // the server may not be listening yet: the same socket tries again
    unsigned nsec = 1;
    do {
        if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return s;
    } while (next_attempt(&nsec));
    int e = errno;
    close(s);
    errore(MODULE, __LINE__, "Client: socket connect", e);
    return CH_FAIL;
}

int closeConnection(channel_t sc) {
    // only the sending direction: the server's worker sees the end of the
    // stream and may still have a reply on its way
    return shut_and_close(sc, SHUT_WR, "client: socket close");
}
