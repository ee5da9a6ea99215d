// Framing of messages on a stream socket, and the socket endpoints.
//
// Wire format: type (1 byte), length (4 bytes, host order), body (length
// bytes). Every failure is recorded through errore with module "tavcom";
// nothing is printed.
#pragma once

#include <sys/uio.h>
#include <sys/un.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "com_defs.h"

// A message's head on the wire: its type and its length.
constexpr size_t HEAD_SIZE = 1 + sizeof(uint32_t);

// Sends one message, in one gathered write when the socket takes it whole.
// Each of its three pieces gets 8 attempts with pauses of 1, 2, ... 64
// seconds (the schedule below); a failed write is an attempt of the piece
// holding its first unsent byte. Success: 5 + length, the body released
// and buffer null. Failure: -1 and the record untouched (the body is still the caller's).
int sendMessage(channel_t sc, message_t *msg);

// sendMessage of a body that lies in count parts, gathered straight from
// where they are (no part is copied): the length is the parts' total. The
// same single write when the socket takes it whole, the same attempts and
// pauses, the parts together counting as the body. 5 + length, or -1; the
// parts stay the caller's either way. More parts than one write takes
// (IOV_MAX - 1) is EINVAL, a total over 4 GiB - 1 EOVERFLOW, nothing sent.
int sendMessageParts(channel_t sc, char type, const iovec *parts, int count);

// Receives one message, no retries, no time-out, and reads no byte past it:
// its head in one read when the bytes are there, then its body, into
// memory that grows as the body's bytes arrive (a first piece of at most
// 64 KiB, doubling), so that a head alone never claims more. Success:
// 5 + length, and buffer is a new block of length + 1 bytes, the last one
// zero (null for length 0), owned by the caller. -1 on failure, -2 when the
// peer closed; type and length then hold what of them arrived.
int receiveMessage(channel_t sc, message_t *msg);

// The room that the bodies received on all of a receiver's connections may
// take together, beyond the first piece (64 KiB) that each may take on its
// head alone: a body grows only into room reserved here, the reservation
// staying with the body until channelReturnRoom gives it back.
struct channel_room {
    std::atomic<uint64_t> left;
};

// What bounds a connection that the receiver does not trust: the server's
// side of one.
struct channel_bounds {
    uint32_t max_length;  // the longest body taken; a longer one is left unread
    int idle_ms;          // how long a receive waits for a message to begin
    // how long a begun message may take to arrive whole, counted from its
    // first byte, and how long a send may make no progress
    int frame_ms;
    int stop_fd;                     // readable once receiving must stop; -1 for never
    channel_room *bodies = nullptr;  // shared by the connections; null: no bound
};

// receiveMessage within bounds, on a non-blocking socket (on a blocking one
// a read waits for its bytes with no deadline). Bytes already waiting are
// taken before any deadline or stop is looked at. Besides receiveMessage's
// results: CH_TOO_LONG for a head announcing more than max_length (length
// holds what it announced, buffer is null, nothing of the body was read),
// CH_IDLE when no byte came in idle_ms; for a begun message not whole
// frame_ms after its first byte, CH_STALLED when every byte of it that
// came was there without a wait once it had begun (the peer stopped
// sending), CH_SLOW when some came after one (the peer sends on, too
// slowly); CH_CROWDED when its body found no room in bodies (length holds
// what it announced, buffer is null); CH_STOPPED when stop_fd became
// readable while no byte was waiting. A body received whole holds the room
// of channelBodyRoom(length) in bodies until the receiver returns it.
int receiveMessageWithin(channel_t sc, message_t *msg, const channel_bounds *b);

// The room in channel_room that a received body of length bytes holds.
uint64_t channelBodyRoom(uint32_t length);
// Gives back what a received body of length bytes held in b's bodies, once
// the receiver has released the body (nothing without bodies).
void channelReturnRoom(const channel_bounds *b, uint32_t length);

// What a receiver keeps of one connection between its messages: the bytes
// read past the last message taken, the start of the next ones. Empty when
// made; one per connection, and only ever used with that connection.
struct channel_inbox {
    static constexpr size_t CAPACITY = 4096;
    char bytes[CAPACITY];
    size_t start = 0;  // the first byte not yet taken
    size_t end = 0;    // one past the last byte read
};

// The receive of receiveMessage (b null) or receiveMessageWithin, taking
// the bytes from in first: a read made for a part smaller than the inbox
// fills it as far as the socket has bytes, so that a head and a small body,
// and what the peer sent after them, come in one read; what lies past the
// message stays in in for the next receive on the connection. A larger
// body's bytes after those in the inbox are read straight into the body.
// Results as without the inbox; on CH_TOO_LONG what of the body came with
// the head stays in in, and nothing more is read. in null: no byte past
// the message is read.
int receiveMessageBuffered(channel_t sc, message_t *msg, const channel_bounds *b,
                           channel_inbox *in);

// sendMessage on a non-blocking socket with one attempt: a write that
// cannot go on waits at most frame_ms for room, and any failure ends the
// send (a peer that has gone does not come back). 5 + length with the body
// released; CH_FAIL, or CH_STALLED when the room never came, with the
// record untouched.
int sendMessageWithin(channel_t sc, message_t *msg, const channel_bounds *b);

// A message sent in pieces that the sender reads as it goes, so that it
// never holds the whole body: sendHeadWithin sends the head announcing
// length bytes, then sendBytesWithin each piece, the pieces adding up to
// length, each bounded as sendMessageWithin's send. 0, or CH_FAIL or
// CH_STALLED, after which the message is broken and the connection must
// close.
int sendHeadWithin(channel_t sc, char type, uint32_t length, const channel_bounds *b);
int sendBytesWithin(channel_t sc, const char *bytes, size_t n, const channel_bounds *b);

// Listening socket bound to path (backlog 20), -1, or -11 for a long path.
serverChannel_t createServerChannel(const char *path);
// A new connection, or -1 (also when a signal interrupts the wait).
channel_t acceptConnection(serverChannel_t s);
// Shuts down both directions and closes. 0 or -1; the handle is always closed.
int closeSocket(int s);
// Connects to path, 8 attempts with the same pauses as sending. A
// connection, -1, -11 for a long path, or CH_DENIED at the first attempt
// that the socket refuses for permission (EACCES), without waiting.
channel_t openConnection(const char *path);
// Shuts down the sending direction and closes. 0 or -1.
int closeConnection(channel_t sc);
// Whether something listens at path and accepts a connection now: one
// attempt, closed again at once. With denied given, *denied says whether
// the attempt was refused for permission (EACCES).
bool channelAnswers(const char *path, bool *denied = nullptr);

// The schedule of the attempts of a send's piece and of openConnection:
// after each failed one a pause of 1, 2, 4, ... seconds, doubling up to
// the last, 8 attempts in all.
constexpr unsigned TAVCOM_LAST_PAUSE = 64;
// The pauses of one schedule together (127 s): how long a connect goes on
// trying before it fails.
constexpr unsigned tavcom_wait_seconds() {
    unsigned total = 0;
    for (unsigned pause = 1; pause <= TAVCOM_LAST_PAUSE; pause *= 2) total += pause;
    return total;
}

// The address of the AF_UNIX socket named by the first n bytes of path (n
// at most UNIX_PATH_MAX; the caller checks it).
sockaddr_un socket_address(const char *path, size_t n);

// The pause between two attempts. The programs link the one that sleeps
// (pause.cpp); tests link one of their own to keep the schedule under test
// without waiting through it.
void tavcom_pause(unsigned seconds);
