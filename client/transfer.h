// The copy tools' requests to the server, over the one connection that a
// copy keeps: each builds its body with the channel's protocol code, sends
// it, and takes the reply apart. Each returns 0 or a negative code that
// volume_reason (reasons.h) turns into words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "com_defs.h"
#include "protocol.h"

struct vol_link {
    channel_t ch = -1;
    // set by the first transfer that fails: every later request then
    // returns ASK_LOST without sending, since the server has gone
    bool lost = false;
};

// "S": what path names.
int32_t vol_stat(vol_link *l, const std::string &path, stat_reply *out);
// "D" or "F": 0, or ASK_REFUSED (the "E" of these says no more; see
// vol_why_not_made).
int32_t vol_make(vol_link *l, char type, const std::string &path);
// "P": the entries of the directory in the volume's order, "." and ".."
// included, with their kinds and lengths.
int32_t vol_nodes(vol_link *l, const std::string &path, std::vector<node_entry> *nodes);
// "I": the volume's block size and blocks, all and free.
int32_t vol_info(vol_link *l, info_reply *out);
// "A": data_len bytes at at; *out says how many went in.
int32_t vol_append(vol_link *l, const std::string &path, uint32_t at, const char *data,
                   uint32_t data_len, append_reply *out);
// "G": at most data_len bytes from start, into *bytes.
int32_t vol_range(vol_link *l, const std::string &path, uint32_t start, int32_t data_len,
                  std::string *bytes);

// Why a "D" or "F" of path was refused, asked with "S" and "I": "exists",
// that its folder is missing, or that the volume is full; the server's own
// words are on its standard error.
std::string vol_why_not_made(vol_link *l, const std::string &path);
