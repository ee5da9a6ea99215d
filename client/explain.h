// Why the server refused a tool's request, in words, where the user is.
//
// The "E" of D, F, L, R and W carries no reason, so after one the tool asks
// the server, over the same connection, what the volume shows: "S" of the
// path and of its parent, "I" for the room left. What the tool can tell from
// the path alone (a name over 8 bytes, a control byte in a new name, the
// names that only directories have) it says without asking, as the volume
// checks it. Nothing is ever removed from a volume, so an absence that a
// question finds was there at the refusal; what a question finds present
// (a name, a full volume) is true when said. A refusal that the questions
// cannot account for is "refused by the server".
#pragma once

#include <cstdint>
#include <string>

#include "transfer.h"

// The request that was refused.
enum class refused_request {
    make_dir,   // D
    make_file,  // F
    list,       // L
    append,     // W, or an A of a copy
    read,       // R, or the S or G of a copy's source
};

// The reason for a refusal of kind on path, asked over l (an append of
// data_len bytes, for the room it needs).
std::string refusal_reason(vol_link *l, refused_request kind, const std::string &path,
                           uint32_t data_len = 0);

// Prints "<tool>: <path>: <reason>" on standard error, the path shown as
// one line (control bytes as \xHH), asking over sk_client, and exits 1.
[[noreturn]] void client_refused(refused_request kind, const char *path, uint32_t data_len = 0);

// Why an "R" from offset on was answered with no bytes, asked over l with
// "S": the file ends at or before offset, or its byte at offset is a zero
// byte, where "R"'s text ends.
std::string nothing_read_reason(vol_link *l, const std::string &path, int32_t offset);

// client_refused for an "R" answered with no bytes (nothing_read_reason).
[[noreturn]] void client_read_nothing(const char *path, int32_t offset);

// The reason for a refused "Y": the code its "E" carries, in words.
std::string sync_reason(int32_t code);
