// The one list of requests: each type letter with how its body is laid out,
// what its "0" carries, how its "E" looks and whether it only looks at the
// volume. The server's dispatch (server/comandi.cpp), the request fuzzer
// and docs/protocol.md follow it, and the tests fail when one of them lacks
// a letter of it. The layouts themselves are protocol.h's.
//
// A new request is one more row here, one builder and parser in protocol.h
// if its body has fields, one handler and its case in the dispatch.
#pragma once

#include <cstddef>

// How a request's body is taken apart.
enum class body_layout {
    path,    // the body read as a string: path, 0
    read,    // "R"'s fields (parse_read_request)
    write,   // "W"'s fields (parse_write_request)
    append,  // "A"'s fields (parse_append_request)
    range,   // "G"'s fields (parse_range_request)
    none,    // no fields: a body is ignored
};

// What a "0" reply's body holds.
enum class reply_body {
    empty,   // nothing
    text,    // a string of exactly its length: a listing, or read text
    bytes,   // bytes of any value, as they lie in a file
    stat,    // stat_reply
    nodes,   // node_entry after node_entry
    append,  // append_reply
    info,    // info_reply
};

// How an "E" looks: bare for the five requests of the tools, whose client
// receives no reason; with the result code (4 bytes, build_refusal) for the
// mount's six and the watch, so that the mount can tell the reasons apart.
enum class refusal { bare, coded };

struct request_kind {
    char type;
    body_layout body;
    reply_body reply;
    refusal refused;
    // never changes the image nor the FAT ("Y" takes the line of changes
    // for its sync, but writes nothing of its own)
    bool only_looks;
};

constexpr request_kind REQUESTS[] = {
    // the tools' five
    {'D', body_layout::path, reply_body::empty, refusal::bare, false},
    {'F', body_layout::path, reply_body::empty, refusal::bare, false},
    {'L', body_layout::path, reply_body::text, refusal::bare, true},
    {'R', body_layout::read, reply_body::text, refusal::bare, true},
    {'W', body_layout::write, reply_body::empty, refusal::bare, false},
    // the mount's six
    {'S', body_layout::path, reply_body::stat, refusal::coded, true},
    {'A', body_layout::append, reply_body::append, refusal::coded, false},
    {'G', body_layout::range, reply_body::bytes, refusal::coded, true},
    {'I', body_layout::none, reply_body::info, refusal::coded, true},
    {'Y', body_layout::none, reply_body::empty, refusal::coded, true},
    {'P', body_layout::path, reply_body::nodes, refusal::coded, true},
    // the watch: its "0" turns the connection into a stream of notices
    // (protocol.h), from the server, that the client only acknowledges
    {'N', body_layout::none, reply_body::empty, refusal::coded, true},
};
constexpr size_t REQUEST_COUNT = sizeof REQUESTS / sizeof REQUESTS[0];

// The row of a type letter, or null for a type that is no request (the
// server sends such a message back as it came).
constexpr const request_kind *request_of(char type) {
    for (const request_kind &r : REQUESTS)
        if (r.type == type) return &r;
    return nullptr;
}
