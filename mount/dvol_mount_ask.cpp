// The mount's requests: bodies and replies go through the protocol code,
// result codes become the errno values a file system returns.
#include "dvol_mount_ask.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "protocol.h"

namespace {

// Frees the reply's body whatever the path out.
struct reply_guard {
    message_t *msg;
    ~reply_guard() {
        free(msg->buffer);
        msg->buffer = nullptr;
    }
};

// A reply that is neither its "0" nor a coded "E" comes from no server of
// ours: EIO.
int refusal_errno(const message_t *msg) {
    int32_t code = 0;
    if (parse_refusal(msg, &code) != REQ_OK) return -EIO;
    return errno_of_code(code);
}

int exchange(mount_link *l, message_t *msg, int built) {
    if (built != 0) return -ENOMEM;
    return link_exchange(l, msg);
}

}  // namespace

int errno_of_code(int32_t code) {
    switch (code) {
    case WIRE_ENTL: return -ENAMETOOLONG;
    case WIRE_ENSFD: return -ENOENT;
    case WIRE_EFDAE: return -EEXIST;
    case WIRE_ENMSD: return -ENOSPC;
    case WIRE_EBADARG: return -EINVAL;
    default: return -EIO;  // damage, failed reads or writes, no memory
    }
}

int ask_stat(mount_link *l, const char *path, stat_reply *out) {
    message_t msg{};
    const int r = exchange(l, &msg, build_path_request(&msg, 'S', path));
    if (r != 0) return r;
    reply_guard g{&msg};
    if (parse_stat_reply(&msg, out) == REQ_OK) return 0;
    return refusal_errno(&msg);
}

int ask_nodes(mount_link *l, const char *path, std::vector<node_entry> *nodes) {
    message_t msg{};
    const int r = exchange(l, &msg, build_path_request(&msg, 'P', path));
    if (r != 0) return r;
    reply_guard g{&msg};
    if (parse_nodes_reply(&msg, nodes) == REQ_OK) return 0;
    return refusal_errno(&msg);
}

int ask_make(mount_link *l, char type, const char *path) {
    message_t msg{};
    const int r = exchange(l, &msg, build_path_request(&msg, type, path));
    if (r != 0) return r;
    reply_guard g{&msg};
    return msg.type == '0' ? 0 : -EPERM;
}

int ask_append(mount_link *l, const char *path, uint32_t at, const iovec *data, int count,
               append_reply *out) {
    // the fields, then the data from where they lie: one gathered write,
    // no copy of the bytes on this side
    std::vector<iovec> parts(APPEND_FIELDS + static_cast<size_t>(count));
    append_request_fields(&at, path, parts.data());
    std::copy(data, data + count, parts.begin() + APPEND_FIELDS);
    message_t msg{};
    const int r = link_exchange_parts(l, 'A', parts.data(), static_cast<int>(parts.size()), &msg);
    if (r != 0) return r;
    reply_guard g{&msg};
    if (parse_append_reply(&msg, out) == REQ_OK) return 0;
    return refusal_errno(&msg);
}

int ask_range(mount_link *l, const char *path, uint32_t start, int32_t data_len, char **data) {
    message_t msg{};
    const int r = exchange(l, &msg, build_range_request(&msg, path, start, data_len));
    if (r != 0) return r;
    reply_guard g{&msg};
    if (msg.type != '0') return refusal_errno(&msg);
    // never more than was asked, whatever a peer sends
    if (msg.length > uint32_t(data_len)) return -EIO;
    *data = msg.buffer;
    msg.buffer = nullptr;
    return static_cast<int>(msg.length);
}

int ask_sync(mount_link *l) {
    message_t msg{};
    const int r = exchange(l, &msg, build_sync_request(&msg));
    if (r != 0) return r;
    reply_guard g{&msg};
    // a sync that failed is an I/O error, whatever its code
    return msg.type == '0' ? 0 : -EIO;
}

int ask_info(mount_link *l, info_reply *out) {
    message_t msg{};
    const int r = exchange(l, &msg, build_info_request(&msg));
    if (r != 0) return r;
    reply_guard g{&msg};
    if (parse_info_reply(&msg, out) == REQ_OK) return 0;
    return refusal_errno(&msg);
}
