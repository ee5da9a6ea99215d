// Framing of messages on a stream socket, and the socket endpoints.
//
// Wire format: type (1 byte), length (4 bytes, host order), body (length
// bytes). Every failure is recorded through errore with module "tavcom";
// nothing is printed.
#pragma once

#include "com_defs.h"

// Sends one message, in one gathered write when the socket takes it whole.
// Each of its three pieces gets 8 attempts with pauses of 1, 2, ... 64
// seconds; a failed write is an attempt of the piece holding its first
// unsent byte. Success: 5 + length, the body released and buffer null.
// Failure: -1 and the record untouched (the body is still the caller's).
int sendMessage(channel_t sc, message_t *msg);

// Receives one message, no retries, no time-out, and reads no byte past it:
// its head in one read when the bytes are there, then its body. Success:
// 5 + length, and buffer is a new block of length + 1 zero-filled bytes
// (null for length 0) owned by the caller. -1 on failure, -2 when the peer
// closed; type and length then hold what of them arrived.
int receiveMessage(channel_t sc, message_t *msg);

// Listening socket bound to path (backlog 20), -1, or -11 for a long path.
serverChannel_t createServerChannel(const char *path);
// A new connection, or -1 (also when a signal interrupts the wait).
channel_t acceptConnection(serverChannel_t s);
// Shuts down both directions and closes. 0 or -1; the handle is always closed.
int closeSocket(int s);
// Connects to path, 8 attempts with the same pauses as sending.
// A connection, -1, or -11 for a long path.
channel_t openConnection(const char *path);
// Shuts down the sending direction and closes. 0 or -1.
int closeConnection(channel_t sc);
// Whether something listens at path and accepts a connection now: one
// attempt, closed again at once.
bool channelAnswers(const char *path);

// The pause between two attempts. The programs link the one that sleeps
// (pause.cpp); tests link one of their own to keep the schedule under test
// without waiting through it.
void tavcom_pause(unsigned seconds);
