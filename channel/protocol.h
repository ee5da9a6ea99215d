// The request bodies, built by the tools and taken apart by the server.
//
//   "D" "F" "L": path, 0                          length n + 1
//   "R": start(4), 0, path, 0, data_len(4), 0     length n + 11
//   "W": path, 0, data (no zero inside), 0        length n + m + 2
// Integers are signed 32-bit in host order.
#pragma once

#include <cstdint>

#include "com_defs.h"

// Builders fill msg->type, length and a newly allocated buffer. 0, or -1 when
// the body cannot be allocated (errno set, msg untouched).
int build_path_request(message_t *msg, char type, const char *path);
int build_read_request(message_t *msg, const char *path, int32_t start,
                       int32_t data_len);
// The body holds the path and the bytes of data up to its first zero byte
// among the first data_len; its length is n + data_len + 2.
int build_write_request(message_t *msg, const char *path, const char *data,
                        uint32_t data_len);

// Results of the parsers.
constexpr int REQ_OK = 0;
constexpr int REQ_SHORT = -1;         // the body is too short for its fields
constexpr int REQ_UNTERMINATED = -2;  // no zero byte ends the path in the body
constexpr int REQ_NEGATIVE = -3;      // data_len below 0

struct read_request {
    int32_t start;
    const char *path;  // points into the body
    int32_t data_len;
};

struct write_request {
    const char *path;  // points into the body
    const char *data;  // points into the body
    int data_len;      // bytes up to the next zero byte within the body
};

// Parsers read nothing outside the body's length bytes.
int parse_read_request(const message_t *msg, read_request *req);
int parse_write_request(const message_t *msg, write_request *req);
