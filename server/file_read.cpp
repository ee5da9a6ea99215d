#include "file_read.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "turns.h"
#include "volume.h"

namespace {

// A connection is served by one thread while it lasts, so a client reading
// a file piece by piece finds its place again here; reads of other
// threads never touch it, and the record's spots stay as the changes
// left them.
thread_local chain_spots reader_spots;

}  // namespace

int volume_read(const char *path, int start, int data_len, char *data) {
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return fat_read_own(dev, ctrl, &reader_spots, path, start, data_len, data);
    };
    return on_volume_look(call, path, false).result;
}

int volume_range_length(const char *path, uint32_t start, int32_t data_len, uint32_t *length) {
    fat_node node{};
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return fat_stat(dev, ctrl, path, &node);
    };
    const int ret_val = on_volume_look(call, path, false).result;
    if (ret_val != 0) return ret_val;
    const uint32_t in_file = node.len > start ? node.len - start : 0;
    *length = std::min(in_file, static_cast<uint32_t>(data_len));
    return 0;
}

int volume_text_length(const char *path, int start, int32_t data_len, char *piece,
                       uint32_t *length) {
    int64_t total = 0;
    // fat_read takes its offsets as an int: no byte lies beyond INT_MAX
    while (total < data_len && start + total <= INT_MAX) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(LONG_PIECE, data_len - total));
        const int got = volume_read(path, static_cast<int>(start + total), n, piece);
        if (got < 0) return got;
        if (const void *zero = memchr(piece, 0, size_t(got)); zero != nullptr) {
            total += static_cast<const char *>(zero) - piece;
            break;
        }
        total += got;
        if (got < n) break;
    }
    *length = static_cast<uint32_t>(total);
    return 0;
}

void reply_long(message_t *msg, reply_rest *rest, const char *path, int start, uint32_t length,
                body_ptr piece) {
    rest->path = path;
    rest->start = start;
    rest->length = length;
    rest->piece = std::move(piece);
    reply_done(msg);
}

int send_long_reply(channel_t sc, const reply_rest &rest, const channel_bounds *b) {
    if (const int r = sendHeadWithin(sc, '0', rest.length, b); r != 0) return r;
    // the piece holds the first LONG_PIECE bytes already: the handler read
    // them to learn that the reply is long
    uint32_t sent = std::min<uint32_t>(LONG_PIECE, rest.length);
    if (const int r = sendBytesWithin(sc, rest.piece.get(), sent, b); r != 0) return r;
    while (sent < rest.length) {
        const int32_t n = static_cast<int32_t>(std::min<uint32_t>(LONG_PIECE, rest.length - sent));
        // the bytes before start + length never change once written, so a
        // piece read in a hold of its own agrees with those sent before it
        const int64_t at = int64_t{rest.start} + sent;
        if (at > INT_MAX) return LONG_UNREAD;
        const int got = volume_read(rest.path.c_str(), static_cast<int>(at), n, rest.piece.get());
        if (got != n) return LONG_UNREAD;
        if (const int r = sendBytesWithin(sc, rest.piece.get(), size_t(n), b); r != 0) return r;
        sent += uint32_t(n);
    }
    return 0;
}
