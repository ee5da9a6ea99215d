// The request handlers and the volume they serve: each turns one request
// body into one volume call under the volume lock and leaves its reply in
// the same record. They need no socket, so they can be driven without one.
//
// Handlers take a turn on the volume (turns.h) for their one volume call and
// nothing else: bodies are taken apart, allocated, released and errors
// printed outside it, so a slow client never holds up the others.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "comandi_mount.h"
#include "protocol.h"
#include "server.h"
#include "turns.h"

pthread_mutex_t filesystem = PTHREAD_MUTEX_INITIALIZER;
fat_device fs{};
fat_ctrl f_ctrl{};

namespace {

using body_ptr = std::unique_ptr<char, decltype(&free)>;

// Takes the request body out of the record: the handler owns it from here.
body_ptr take_body(message_t *msg) {
    body_ptr body(msg->buffer, free);
    msg->buffer = nullptr;
    return body;
}

// "0": done, with the reply body if there is one (the record owns it now).
void reply_done(message_t *msg, char *body = nullptr, uint32_t length = 0) {
    msg->type = '0';
    msg->buffer = body;
    msg->length = length;
}

// "E": refused, without a body; the client receives no reason.
void reply_refused(message_t *msg) {
    msg->type = 'E';
    msg->buffer = nullptr;
    msg->length = 0;
}

// A refused volume operation: its message on standard error, then "E".
// Returns code.
int refuse_request(message_t *msg, int code) {
    dvolerror(code);
    reply_refused(msg);
    return code;
}

// The reply and the messages of a change (D, F, W), after its turn: a
// failed flush after it makes the request fail.
int report_change(message_t *msg, int ret_val, bool unflushed) {
    if (ret_val != 0) dvolerror(ret_val);
    if (unflushed) dvolerror(EWFCD);
    if (ret_val == 0 && unflushed) ret_val = EWFCD;
    if (ret_val == 0) reply_done(msg);
    else reply_refused(msg);
    return ret_val;
}

// "D" and "F": one path, one change of the volume.
int path_change(message_t *msg, int (*op)(const fat_device *, fat_ctrl *, const char *)) {
    body_ptr body = take_body(msg);
    auto call = [&] { return op(&fs, &f_ctrl, body.get()); };  // an empty body is no path
    const volume_outcome done = on_volume(call, true);
    body.reset();
    return report_change(msg, done.result, done.unflushed);
}

int msg_mkdir(message_t *msg) { return path_change(msg, fat_mkdir); }

int msg_mkfile(message_t *msg) { return path_change(msg, fat_open); }

int msg_ls(message_t *msg) {
    body_ptr body = take_body(msg);
    char *list = nullptr;
    auto call = [&] { return fat_ls(&fs, &f_ctrl, body.get(), &list); };
    const int ret_val = on_volume(call, false).result;
    body.reset();
    if (ret_val != 0) {
        free(list);
        return refuse_request(msg, ret_val);
    }
    reply_done(msg, list, static_cast<uint32_t>(strlen(list)));
    return 0;
}

int msg_fread(message_t *msg) {
    read_request req{};
    const int parsed = parse_read_request(msg, &req);  // reads nothing outside the body
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) {
        reply_refused(msg);
        return EBADARG;
    }
    // one byte more than asked, zero, so that whatever is read ends a string
    body_ptr data(static_cast<char *>(calloc(static_cast<size_t>(req.data_len) + 1, 1)), free);
    if (!data) return refuse_request(msg, ESYS);
    auto call = [&] { return fat_read(&fs, &f_ctrl, req.path, req.start, req.data_len, data.get()); };
    const int ret_val = on_volume(call, false).result;
    body.reset();
    if (ret_val < 0) {
        data.reset();
        return refuse_request(msg, ret_val);
    }
    const uint32_t length = static_cast<uint32_t>(strlen(data.get()));
    reply_done(msg, data.release(), length);
    return ret_val;
}

int msg_fwrite(message_t *msg) {
    write_request req{};
    const int parsed = parse_write_request(msg, &req);
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) {
        reply_refused(msg);
        return EBADARG;
    }
    auto call = [&] { return fat_write(&fs, &f_ctrl, req.path, req.data, req.data_len); };
    const volume_outcome done = on_volume(call, true);
    body.reset();
    return report_change(msg, done.result, done.unflushed);
}

}  // namespace

void msg_handle(message_t *msg) {
    switch (msg->type) {
    case 'D': msg_mkdir(msg); break;
    case 'F': msg_mkfile(msg); break;
    case 'L': msg_ls(msg); break;
    case 'R': msg_fread(msg); break;
    case 'W': msg_fwrite(msg); break;
    // the mount's (comandi_mount.cpp)
    case 'S': msg_stat(msg); break;
    case 'A': msg_append(msg); break;
    case 'G': msg_range(msg); break;
    case 'I': msg_info(msg); break;
    default: break;  // any other type is its own reply
    }
}
