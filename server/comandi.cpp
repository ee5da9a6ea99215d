// The request handlers and the volume they serve: each turns one request
// body into one volume call in its turn (turns.h) and leaves its reply in
// the same record. They need no socket, so they can be driven without one.
//
// Handlers take a turn on the volume (turns.h) for their one volume call and
// nothing else (a read of more than a piece takes one for each piece):
// bodies are taken apart, allocated, released and errors printed outside
// it, so a slow client never holds up the others.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "comandi_mount.h"
#include "file_read.h"
#include "protocol.h"
#include "reply.h"
#include "requests.h"
#include "server.h"
#include "turns.h"
#include "volume.h"
#include "watch.h"


namespace {

// The reply of a change (D, F, W) after its turn: "0", or a bare "E" when
// the call or the flush after it failed.
int report_change(message_t *msg, const volume_outcome &done) {
    const int ret_val = change_result(done);  // its messages are printed already
    if (ret_val != 0) return refuse_silently(msg, refusal::bare, ret_val);
    reply_done(msg);
    return 0;
}

// "D" and "F": one path, one change of the volume.
int path_change(message_t *msg, int (*op)(const fat_device *, fat_ctrl *, const char *)) {
    body_ptr body = take_body(msg);
    if (path_too_long(body.get())) return refuse_bare(msg, ENTL);
    // an empty body is no path
    const pid_t origin = watch_requester();
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return noted_change(dev, ctrl, body.get(), origin, [&] { return op(dev, ctrl, body.get()); });
    };
    const volume_outcome done = on_volume(call, VOLUME_CHANGES);
    body.reset();
    return report_change(msg, done);
}

int msg_mkdir(message_t *msg) { return path_change(msg, fat_mkdir); }

int msg_mkfile(message_t *msg) { return path_change(msg, fat_open); }

int msg_ls(message_t *msg) {
    body_ptr body = take_body(msg);
    if (path_too_long(body.get())) return refuse_bare(msg, ENTL);
    char *list = nullptr;
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return fat_ls(dev, ctrl, body.get(), &list);
    };
    const int ret_val = on_volume_look(call, body.get(), true).result;
    body.reset();
    if (ret_val != 0) {
        free(list);
        return refuse_bare(msg, ret_val);
    }
    reply_done(msg, list, static_cast<uint32_t>(strlen(list)));
    return 0;
}

int msg_fread(message_t *msg, reply_rest *rest) {
    read_request req{};
    const int parsed = parse_read_request(msg, &req);  // reads nothing outside the body
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse_bare(msg, EBADARG);  // EBADARG prints nothing
    if (path_too_long(req.path)) return refuse_bare(msg, ENTL);
    // one byte more than asked, zero, so that whatever is read ends a
    // string; a longer count is read a piece at a time
    const int32_t first = std::min(req.data_len, LONG_PIECE);
    body_ptr data(static_cast<char *>(calloc(static_cast<size_t>(first) + 1, 1)), free);
    if (!data) return refuse_bare(msg, ESYS);
    const int ret_val = volume_read(req.path, req.start, first, data.get());
    if (ret_val < 0) return refuse_bare(msg, ret_val);
    const uint32_t length = static_cast<uint32_t>(strlen(data.get()));
    if (length == uint32_t(first) && req.data_len > first) {
        // the text goes on past the first piece, which stays the reply's
        // when it ends right there
        body_ptr scan(static_cast<char *>(malloc(size_t(LONG_PIECE))), free);
        if (!scan) return refuse_bare(msg, ESYS);
        uint32_t more = 0;
        const int64_t next = int64_t{req.start} + first;
        const int measured = next > INT32_MAX
                                 ? 0
                                 : volume_text_length(req.path, int(next), req.data_len - first,
                                                      scan.get(), &more);
        if (measured != 0) return refuse_bare(msg, measured);
        if (more > 0) {
            reply_long(msg, rest, req.path, req.start, length + more, std::move(data));
            return ret_val;
        }
    }
    body.reset();
    reply_done(msg, data.release(), length);
    return ret_val;
}

int msg_fwrite(message_t *msg) {
    write_request req{};
    const int parsed = parse_write_request(msg, &req);
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse_bare(msg, EBADARG);  // EBADARG prints nothing
    if (path_too_long(req.path)) return refuse_bare(msg, ENTL);
    const pid_t origin = watch_requester();
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return noted_change(dev, ctrl, req.path, origin, [&] {
            return fat_write(dev, ctrl, req.path, req.data, req.data_len);
        });
    };
    const volume_outcome done = on_volume(call, VOLUME_CHANGES);
    body.reset();
    return report_change(msg, done);
}

// The handlers of D, F, W (here) and A (comandi_mount.cpp) take their turn
// as changes, in the line; every other one only looks, beside the others or
// in the line when it would learn, and "Y" syncs: the list must say the
// same, and a request the list adds as a change must be added here.
constexpr int changing_requests() {
    int n = 0;
    for (const request_kind &r : REQUESTS) n += r.only_looks ? 0 : 1;
    return n;
}
static_assert(!request_of('D')->only_looks && !request_of('F')->only_looks &&
              !request_of('W')->only_looks && !request_of('A')->only_looks &&
              changing_requests() == 4);

}  // namespace

void msg_handle(message_t *msg, reply_rest *rest) {
    switch (msg->type) {
    case 'D': msg_mkdir(msg); break;
    case 'F': msg_mkfile(msg); break;
    case 'L': msg_ls(msg); break;
    case 'R': msg_fread(msg, rest); break;
    case 'W': msg_fwrite(msg); break;
    // the mount's (comandi_mount.cpp)
    case 'S': msg_stat(msg); break;
    case 'P': msg_list_nodes(msg); break;
    case 'A': msg_append(msg); break;
    case 'G': msg_range(msg, rest); break;
    case 'I': msg_info(msg); break;
    case 'Y': msg_sync(msg); break;
    // the watch (watch.h): the worker turns the connection into its stream
    case 'N': msg_watch(msg); break;
    default: break;  // any other type is its own reply
    }
}
