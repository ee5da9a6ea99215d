// The mount's requests: what a path names, appends and reads of bytes of
// any value, and the volume's space. Bodies are taken apart and replies
// built by the channel's protocol code; here only the volume is called.
#include "comandi_mount.h"

#include <cstdlib>
#include <memory>

#include "protocol.h"
#include "server.h"
#include "turns.h"

namespace {

using body_ptr = std::unique_ptr<char, decltype(&free)>;

body_ptr take_body(message_t *msg) {
    body_ptr body(msg->buffer, free);
    msg->buffer = nullptr;
    return body;
}

// "E" with the code, or without a body when not even that can be had.
void reply_refused(message_t *msg, int code) {
    if (build_refusal(msg, code) == 0) return;
    msg->type = 'E';
    msg->buffer = nullptr;
    msg->length = 0;
}

// A refusal: the code's message (none for EBADARG), then "E".
int refuse(message_t *msg, int code) {
    dvolerror(code);
    reply_refused(msg, code);
    return code;
}

// A "0" whose body could not be allocated is refused instead.
int replied(message_t *msg, int built, int ret_val) {
    return built == 0 ? ret_val : refuse(msg, ESYS);
}

}  // namespace

int msg_stat(message_t *msg) {
    body_ptr body = take_body(msg);
    fat_node node{};
    auto call = [&] { return fat_stat(&fs, &f_ctrl, body.get(), &node); };  // an empty body is no path
    const int ret_val = on_volume(call, false).result;
    body.reset();
    if (ret_val != 0) return refuse(msg, ret_val);
    const stat_reply r = {
        .kinds = static_cast<uint8_t>((node.is_dir ? STAT_DIR : 0) | (node.is_file ? STAT_FILE : 0)),
        .entries = node.entries,
        .length = node.len};
    return replied(msg, build_stat_reply(msg, &r), 0);
}

int msg_append(message_t *msg) {
    append_request req{};
    const int parsed = parse_append_request(msg, &req);  // reads nothing outside the body
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse(msg, EBADARG);
    append_reply r{};
    auto call = [&] {
        return fat_append(&fs, &f_ctrl, req.path, req.at, req.data, req.data_len, &r.appended,
                          &r.end);
    };
    // a "0" means the bytes are in the image file, as for "W"
    const volume_outcome done = on_volume(call, true);
    const bool unflushed = done.unflushed;
    int ret_val = done.result;
    body.reset();
    if (ret_val != 0) dvolerror(ret_val);
    if (unflushed) dvolerror(EWFCD);
    if (ret_val == 0 && unflushed) ret_val = EWFCD;
    if (ret_val != 0) {
        reply_refused(msg, ret_val);
        return ret_val;
    }
    return replied(msg, build_append_reply(msg, &r), 0);
}

int msg_range(message_t *msg) {
    range_request req{};
    const int parsed = parse_range_request(msg, &req);
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse(msg, EBADARG);
    // only the bytes read are ever touched or sent
    body_ptr data(static_cast<char *>(malloc(req.data_len > 0 ? size_t(req.data_len) : 1)),
                  free);
    if (!data) return refuse(msg, ESYS);
    auto call = [&] {
        return fat_read(&fs, &f_ctrl, req.path, static_cast<int>(req.start), req.data_len,
                        data.get());
    };
    const int ret_val = on_volume(call, false).result;
    body.reset();
    if (ret_val < 0) return refuse(msg, ret_val);
    msg->type = '0';
    msg->length = static_cast<uint32_t>(ret_val);
    msg->buffer = ret_val > 0 ? data.release() : nullptr;
    return ret_val;
}

int msg_info(message_t *msg) {
    take_body(msg);  // "I" has no fields: a body is ignored
    info_reply r{};
    auto call = [&] {
        r = {.block_size = f_ctrl.b_sector.block_size,
             .blocks = f_ctrl.b_sector.num_block,
             .free_blocks = fat_free_blocks(&f_ctrl)};
        return 0;
    };
    on_volume(call, false);
    return replied(msg, build_info_reply(msg, &r), 0);
}
