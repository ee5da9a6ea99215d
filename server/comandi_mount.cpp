// The mount's requests: what a path names, a listing with kinds and
// lengths, appends and reads of bytes of any value, the volume's space and
// the sync. Bodies are taken apart and replies built by the channel's
// protocol code; here only the volume is called.
#include "comandi_mount.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "file_read.h"
#include "protocol.h"
#include "reply.h"
#include "server.h"
#include "turns.h"
#include "volume.h"
#include "watch.h"

namespace {

// A "0" whose body could not be allocated is refused instead.
int replied(message_t *msg, int built, int ret_val) {
    return built == 0 ? ret_val : refuse_coded(msg, WIRE_ESYS);
}

}  // namespace

int msg_stat(message_t *msg) {
    body_ptr body = take_body(msg);
    if (path_too_long(body.get())) return refuse_coded(msg, WIRE_ENTL);
    fat_node node{};
    // an empty body is no path
    const pid_t asker = watch_requester();
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        const int found = fat_stat(dev, ctrl, body.get(), &node);
        const uint64_t ids[] = {node.dir_id, node.file_id};
        if (found == 0) watch_shown(asker, ids, 2);  // before the hold goes
        return found;
    };
    const int ret_val = on_volume_look(call, body.get(), false).result;
    body.reset();
    if (ret_val != 0) return refuse_coded_unless_absent(msg, ret_val);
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
    const pid_t asker = watch_requester();
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        const int found = fat_list_nodes(dev, ctrl, body.get(), &listed);
        if (found == 0 && watcher_count.load() != 0) {
            std::vector<uint64_t> ids;
            ids.reserve(listed.size());
            for (const fat_listed &n : listed) ids.push_back(n.id);
            watch_shown(asker, ids.data(), ids.size());  // before the hold goes
        }
        return found;
    };
    const int ret_val = on_volume_look(call, body.get(), true).result;
    body.reset();
    if (ret_val != 0) return refuse_coded_unless_absent(msg, ret_val);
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
    const pid_t origin = watch_requester();
    auto call = [&](const fat_device *dev, fat_ctrl *ctrl) {
        return noted_change(dev, ctrl, req.path, origin, [&] {
            return fat_append(dev, ctrl, req.path, req.at, req.data, req.data_len, &r.appended,
                              &r.end);
        });
    };
    // a "0" means the bytes are in the image file, as for "W"
    const volume_outcome done = on_volume(call, VOLUME_CHANGES);
    body.reset();
    const int ret_val = change_result(done);  // its messages are printed already
    if (ret_val != 0) return refuse_silently(msg, refusal::coded, ret_val);
    return replied(msg, build_append_reply(msg, &r), 0);
}

int msg_range(message_t *msg, reply_rest *rest) {
    range_request req{};
    const int parsed = parse_range_request(msg, &req);
    body_ptr body = take_body(msg);
    if (parsed != REQ_OK) return refuse_coded(msg, WIRE_EBADARG);
    if (path_too_long(req.path)) return refuse_coded(msg, WIRE_ENTL);
    // only the bytes read are ever touched or sent; a longer count is read
    // a piece at a time
    const int32_t first = std::min(req.data_len, LONG_PIECE);
    body_ptr data(static_cast<char *>(malloc(first > 0 ? size_t(first) : 1)), free);
    if (!data) return refuse_coded(msg, WIRE_ESYS);
    const int start = static_cast<int>(req.start);
    const int ret_val = volume_read(req.path, start, first, data.get());
    if (ret_val < 0) return refuse_coded(msg, ret_val);
    if (ret_val == first && req.data_len > first) {
        uint32_t length = 0;
        const int measured = volume_range_length(req.path, req.start, req.data_len, &length);
        if (measured != 0) return refuse_coded(msg, measured);
        if (length > uint32_t(first)) {
            reply_long(msg, rest, req.path, start, length, std::move(data));
            return 0;
        }
    }
    body.reset();
    reply_done(msg, ret_val > 0 ? data.release() : nullptr, static_cast<uint32_t>(ret_val));
    return ret_val;
}

int msg_sync(message_t *msg) {
    take_body(msg);  // "Y" has no fields: a body is ignored
    auto call = [](const fat_device *, fat_ctrl *) { return 0; };  // its line ends with the sync
    const int ret_val = change_result(on_volume(call, VOLUME_SYNCS));
    // the failed sync has been reported, once, for its whole line
    if (ret_val != 0) return refuse_silently(msg, refusal::coded, ret_val);
    reply_done(msg);
    return 0;
}

int msg_info(message_t *msg) {
    take_body(msg);  // "I" has no fields: a body is ignored
    info_reply r{};
    auto call = [&](const fat_device *, fat_ctrl *ctrl) {
        r = {.block_size = ctrl->b_sector.block_size,
             .blocks = ctrl->b_sector.num_block,
             .free_blocks = fat_free_blocks(ctrl)};
        return 0;
    };
    on_volume(call, VOLUME_LOOKS);
    return replied(msg, build_info_reply(msg, &r), 0);
}
