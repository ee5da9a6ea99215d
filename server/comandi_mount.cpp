// The mount's requests: what a path names, a listing with kinds and
// lengths, appends and reads of bytes of any value, and the volume's space. Bodies are taken apart and replies
// built by the channel's protocol code; here only the volume is called.
#include "comandi_mount.h"

#include <cstdlib>
#include <vector>

#include "file_read.h"
#include "protocol.h"
#include "reply.h"
#include "server.h"
#include "turns.h"
#include "volume.h"

namespace {

// The mount's four requests are refused with the code in their "E".
int refuse_coded(message_t *msg, int code) { return refuse(msg, refusal::coded, code); }

// A look that finds nothing ("S", "P") is a question answered, not a
// refused change: ENSFD goes back without a line on standard error.
int refuse_look(message_t *msg, int code) {
    if (code != ENSFD) return refuse_coded(msg, code);
    reply_refused(msg, refusal::coded, code);
    return code;
}

// A "0" whose body could not be allocated is refused instead.
int replied(message_t *msg, int built, int ret_val) {
    return built == 0 ? ret_val : refuse_coded(msg, WIRE_ESYS);
}

}  // namespace

int msg_stat(message_t *msg) {
    body_ptr body = take_body(msg);
    if (path_too_long(body.get())) return refuse_coded(msg, WIRE_ENTL);
    fat_node node{};
    auto call = [&] { return fat_stat(volume_device(), &f_ctrl, body.get(), &node); };  // an empty body is no path
    const int ret_val = on_volume_look(call, body.get(), false).result;
    body.reset();
    if (ret_val != 0) return refuse_look(msg, ret_val);
    const stat_reply r = {
        .kinds = static_cast<uint8_t>((node.is_dir ? STAT_DIR : 0) | (node.is_file ? STAT_FILE : 0)),
        .entries = node.entries,
        .length = node.len,
        .dir_id = node.dir_id,
        .file_id = node.file_id};
    return replied(msg, build_stat_reply(msg, &r), 0);
}

int msg_list_nodes(message_t *msg) {
    body_ptr body = take_body(msg);
    if (path_too_long(body.get())) return refuse_coded(msg, WIRE_ENTL);
    std::vector<fat_listed> listed;
    auto call = [&] { return fat_list_nodes(volume_device(), &f_ctrl, body.get(), &listed); };
    const int ret_val = on_volume_look(call, body.get(), true).result;
    body.reset();
    if (ret_val != 0) return refuse_look(msg, ret_val);
    std::vector<node_entry> nodes;
    nodes.reserve(listed.size());
    for (fat_listed &n : listed)
        nodes.push_back({.kind = n.kind, .length = n.len, .id = n.id, .name = std::move(n.name)});
    return replied(msg, build_nodes_reply(msg, nodes), 0);
}

int msg_append(message_t *msg) {
    append_request req{};
    const int parsed = parse_append_request(msg, &req);  // reads nothing outside the body
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse_coded(msg, WIRE_EBADARG);
    if (path_too_long(req.path)) return refuse_coded(msg, WIRE_ENTL);
    append_reply r{};
    auto call = [&] {
        return fat_append(volume_device(), &f_ctrl, req.path, req.at, req.data, req.data_len, &r.appended,
                          &r.end);
    };
    // a "0" means the bytes are in the image file, as for "W"
    const volume_outcome done = on_volume(call, VOLUME_CHANGES);
    body.reset();
    const int ret_val = change_result(done);  // its messages are printed already
    if (ret_val != 0) {
        reply_refused(msg, refusal::coded, ret_val);
        return ret_val;
    }
    return replied(msg, build_append_reply(msg, &r), 0);
}

int msg_range(message_t *msg) {
    range_request req{};
    const int parsed = parse_range_request(msg, &req);
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse_coded(msg, WIRE_EBADARG);
    if (path_too_long(req.path)) return refuse_coded(msg, WIRE_ENTL);
    // only the bytes read are ever touched or sent
    body_ptr data(static_cast<char *>(malloc(req.data_len > 0 ? size_t(req.data_len) : 1)),
                  free);
    if (!data) return refuse_coded(msg, WIRE_ESYS);
    const int ret_val = volume_read(req.path, static_cast<int>(req.start), req.data_len, data.get());
    body.reset();
    if (ret_val < 0) return refuse_coded(msg, ret_val);
    reply_done(msg, ret_val > 0 ? data.release() : nullptr, static_cast<uint32_t>(ret_val));
    return ret_val;
}

int msg_sync(message_t *msg) {
    take_body(msg);  // "Y" has no fields: a body is ignored
    auto call = [] { return 0; };  // its line ends with the sync
    const int ret_val = change_result(on_volume(call, VOLUME_SYNCS));
    // the failed sync has been reported, once, for its whole line
    if (ret_val != 0) {
        reply_refused(msg, refusal::coded, ret_val);
        return ret_val;
    }
    reply_done(msg);
    return 0;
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
    on_volume(call, VOLUME_LOOKS);
    return replied(msg, build_info_reply(msg, &r), 0);
}
