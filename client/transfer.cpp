#include "transfer.h"

#include <cstdlib>
#include <memory>

#include "names.h"
#include "reasons.h"
#include "tavcom.h"
#include "volume_path.h"

namespace {

// Frees a body that the record still holds, whatever the path out.
struct body_guard {
    message_t *msg;
    ~body_guard() {
        free(msg->buffer);
        msg->buffer = nullptr;
    }
};

// Sends the built request and receives its reply into *msg.
int32_t exchange(vol_link *l, message_t *msg, int built) {
    // The caller's builder has already run by now, as an argument of this call. Its failure leaves
    // lost unset, so a later request can still go out.
    if (built != 0) return ASK_NO_MEMORY;
    // The order matters: with lost set, neither call is made, but the body just built still has to
    // be freed below.
    if (l->lost || sendMessage(l->ch, msg) < 0 || receiveMessage(l->ch, msg) < 0) {
        free(msg->buffer);  // a failed send leaves the body with us
        msg->buffer = nullptr;
        l->lost = true;
        return ASK_LOST;
    }
    return 0;
}

// The code of a refusal of S, P, A, G or I; a reply that is neither a "0" of
// the right length nor a coded "E" comes from no server of ours.
int32_t refusal_code(const message_t *msg) {
    int32_t code = 0;
    if (parse_refusal(msg, &code) != REQ_OK) return ASK_ODD;
    return code;
}

}  // namespace

int32_t vol_stat(vol_link *l, const std::string &path, stat_reply *out) {
    message_t msg{};
    const int32_t r = exchange(l, &msg, build_path_request(&msg, 'S', path.c_str()));
    if (r != 0) return r;
    body_guard g{&msg};
    // The success form is tried first; only a reply that does not fit it is read as a refusal.
    if (parse_stat_reply(&msg, out) == REQ_OK) return 0;
    return refusal_code(&msg);
}

int32_t vol_make(vol_link *l, char type, const std::string &path) {
    message_t msg{};
    const int32_t r = exchange(l, &msg, build_path_request(&msg, type, path.c_str()));
    if (r != 0) return r;
    body_guard g{&msg};
    return msg.type == '0' ? 0 : ASK_REFUSED;
}

int32_t vol_nodes(vol_link *l, const std::string &path, std::vector<node_entry> *nodes) {
    message_t msg{};
    const int32_t r = exchange(l, &msg, build_path_request(&msg, 'P', path.c_str()));
    if (r != 0) return r;
    body_guard g{&msg};
    if (parse_nodes_reply(&msg, nodes) == REQ_OK) return 0;
    return refusal_code(&msg);
}

int32_t vol_info(vol_link *l, info_reply *out) {
    message_t msg{};
    const int32_t r = exchange(l, &msg, build_info_request(&msg));
    if (r != 0) return r;
    body_guard g{&msg};
    if (parse_info_reply(&msg, out) == REQ_OK) return 0;
    return refusal_code(&msg);
}

int32_t vol_append(vol_link *l, const std::string &path, uint32_t at, const char *data,
                   uint32_t data_len, append_reply *out) {
    message_t msg{};
    const int32_t r =
        exchange(l, &msg, build_append_request(&msg, path.c_str(), at, data, data_len));
    if (r != 0) return r;
    body_guard g{&msg};
    if (parse_append_reply(&msg, out) == REQ_OK) return 0;
    return refusal_code(&msg);
}

int32_t vol_range(vol_link *l, const std::string &path, uint32_t start, int32_t data_len,
                  std::string *bytes) {
    message_t msg{};
    const int32_t r = exchange(l, &msg, build_range_request(&msg, path.c_str(), start, data_len));
    if (r != 0) return r;
    body_guard g{&msg};
    // The body is raw bytes with no form to check, so the type alone tells success from refusal.
    if (msg.type != '0') return refusal_code(&msg);
    // never more than was asked, whatever a peer sends
    if (msg.length > uint32_t(data_len)) return ASK_ODD;
    bytes->assign(msg.buffer == nullptr ? "" : msg.buffer, msg.length);
    return 0;
}

std::string vol_why_not_made(vol_link *l, const std::string &path) {
    stat_reply st{};
    int32_t r = vol_stat(l, path, &st);
    if (r == 0) return volume_reason(WIRE_EFDAE);
    if (r != WIRE_ENSFD) return volume_reason(r);
    const std::string folder = volume_parent(path);
    r = vol_stat(l, folder, &st);
    if (r == WIRE_ENSFD || (r == 0 && (st.kinds & STAT_DIR) == 0))
        return "no such directory " + folder;
    if (r != 0) return volume_reason(r);
    info_reply info{};
    if (vol_info(l, &info) == 0 && info.free_blocks == 0) return volume_reason(WIRE_ENMSD);
    return volume_reason(ASK_REFUSED);
}
