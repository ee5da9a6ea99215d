// Request bodies for the fuzz targets that hand requests to the server's
// handlers (msg_handle): how each type's body is taken apart, which types
// only look, and a body laid out as the worker has it from receiveMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "requests.h"

// The request types the server handles are the list's (requests.h): an
// input names one by its row, taken modulo REQUEST_COUNT.

// How a request type's body is taken apart.
enum body_kind {
    PATH_BODY,    // the body read as a string: "D", "F", "L", "S", "P"
    PARSED_BODY,  // fields that a parser of the protocol takes apart
    ANY_BODY,     // no fields ("I", "Y"), or a type no handler knows
};

body_kind kind_of(char type);

// The requests that never change the image: "L", "R", "S", "G", "I", "P"
// and a sync ("Y").
bool only_looks(char type);

// One of the types of the list that the server handles.
bool known(char type);

// The body as the worker has it from receiveMessage: length bytes and a
// zero after them, which a path body relies on. The bodies with fields are
// exactly length bytes, since their parsers promise to read nothing else.
// Null for an empty body; the caller frees it (or msg_handle does).
char *new_body(char type, const std::string &bytes);

// Where an "R" or "G" body keeps its count (4 bytes), or null when it has
// none.
uint8_t *count_field(uint8_t type, uint8_t *body, size_t length);
