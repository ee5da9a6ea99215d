// Reading a file's bytes for a request ("R", "G"): beside every other call
// that only looks, each worker keeping where it last stood along the
// files' chains; and a reply longer than one piece, whose bytes are read
// and sent a piece at a time so that no count makes the server hold more.
#pragma once

#include <cstdint>
#include <string>

#include "com_defs.h"
#include "reply.h"
#include "tavcom.h"

// The most of a file's bytes that a reply holds in memory at once: the
// mount, dvol_get and dvol_cp ask no more than this in one request, so
// theirs go out whole, from one block, as any other reply.
constexpr int32_t LONG_PIECE = 1 << 20;

// fat_read of the served volume, under a shared hold: the count of bytes
// copied into data, or a result code.
int volume_read(const char *path, int start, int data_len, char *data);

// The length of a "G" reply: the bytes of the range that lie in the file,
// from the file's length, which only ever grows (so a later read finds at
// least as many). 0 with *length set, or a result code.
int volume_range_length(const char *path, uint32_t start, int32_t data_len, uint32_t *length);

// The length of an "R" reply: the bytes from start up to the first zero
// byte, the file's end or data_len bytes, read a piece at a time into piece
// (LONG_PIECE bytes), each piece under a hold of its own. 0 with *length
// set, or a result code.
int volume_text_length(const char *path, int start, int32_t data_len, char *piece,
                       uint32_t *length);

// A reply whose body is longer than one piece: its head carries the whole
// length, and its bytes are read again, a piece at a time, as they are
// sent. length 0: the record's own body is the whole reply.
struct reply_rest {
    std::string path;
    int start = 0;        // the file's offset of the body's first byte
    uint32_t length = 0;  // the body's length
    body_ptr piece{nullptr, free};  // LONG_PIECE bytes to read them into
};

// Leaves a "0" reply of length bytes of path from start in rest, sent by
// send_long_reply, with piece, which holds the first LONG_PIECE bytes from
// start, as its buffer; the record holds a bare "0".
void reply_long(message_t *msg, reply_rest *rest, const char *path, int start, uint32_t length,
                body_ptr piece);

// What send_long_reply returns when a piece could not be read whole after
// the head went out: the connection must close, with no wrong byte sent.
constexpr int LONG_UNREAD = -100;

// Sends the reply left in rest: its head, then each piece, read under a
// shared hold and sent without it, so that a client that does not read
// keeps nothing held but its piece. 0, LONG_UNREAD, or the result of the
// failed sendHeadWithin/sendBytesWithin (CH_STALLED, CH_FAIL).
int send_long_reply(channel_t sc, const reply_rest &rest, const channel_bounds *b);
