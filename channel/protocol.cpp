// The request bodies: built by the tools, taken apart by the server. The
// parsers read only the body's length bytes, so a peer's lengths and
// missing zero bytes cannot lead them outside it.
#include "protocol.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Offsets of the "R" body: start, a spare zero, then the path.
constexpr size_t READ_PATH_AT = 5;
// Width on the wire of a 32-bit field. Such fields are copied with memcpy exactly as they lie in
// memory, so both ends must share one byte order, and an offset need not be aligned.
constexpr size_t INT_SIZE = 4;

// A zero-filled body of len bytes; the length field has 32 bits.
char *new_body(size_t len) {
    // Refused before allocating, since set_body narrows the length to 32 bits and would otherwise
    // announce a shorter body than was built. errno is set by hand because calloc has not run.
    if (len > UINT32_MAX) {
        errno = EOVERFLOW;
        return nullptr;
    }
    // The builders lean on this zero fill: they copy names and paths without their terminators and
    // leave spare bytes untouched.
    return static_cast<char *>(calloc(len, 1));
}

// Hands body over to the message, which then holds the heap pointer. A buffer the message held
// before is overwritten, not freed. len must already be known to fit 32 bits.
void set_body(message_t *msg, char type, char *body, size_t len) {
    msg->type = type;
    msg->length = static_cast<uint32_t>(len);
    msg->buffer = body;
}
}  // namespace

// The body is the path and its zero byte, nothing else; the caller picks the type. Returns -1 with
// msg untouched when no body can be had, as the other allocating builders do.
int build_path_request(message_t *msg, char type, const char *path) {
    size_t n = strlen(path);
    char *body = new_body(n + 1);
    if (body == nullptr) return -1;
    memcpy(body, path, n);
    set_body(msg, type, body, n + 1);
    return 0;
}

int build_read_request(message_t *msg, const char *path, int32_t start,
                       int32_t data_len) {
    size_t n = strlen(path);
    // Two integers, the spare zero after start, the path's zero and one closing zero. For "/a"
    // that is 2 + 8 + 3 = 13 bytes: start at 0, path at 5, its zero at 7, data_len at 8, the
    // closing zero at 12.
    size_t len = n + 2 * INT_SIZE + 3;
    char *body = new_body(len);
    if (body == nullptr) return -1;
    memcpy(body, &start, INT_SIZE);
    memcpy(body + READ_PATH_AT, path, n);
    memcpy(body + READ_PATH_AT + n + 1, &data_len, INT_SIZE);
    set_body(msg, 'R', body, len);
    return 0;
}

int build_write_request(message_t *msg, const char *path, const char *data,
                        uint32_t data_len) {
    size_t n = strlen(path);
    // The 2 are the path's zero and one after the data. The sum is taken in size_t so that a
    // data_len near the 32-bit limit reaches new_body's check instead of wrapping. Data cut short
    // by a zero byte does not shrink the body: the rest stays zero.
    size_t len = n + size_t{data_len} + 2;
    char *body = new_body(len);
    if (body == nullptr) return -1;
    memcpy(body, path, n);
    // the data part ends at its first zero byte, as the server reads it
    memcpy(body + n + 1, data, strnlen(data, data_len));
    set_body(msg, 'W', body, len);
    return 0;
}

// On success req->path points into the message's buffer, so the request is usable only while that
// buffer lives. On failure *req is left as it was. start is passed on unchecked, negative values
// included.
int parse_read_request(const message_t *msg, read_request *req) {
    const size_t len = msg->length;
    if (msg->buffer == nullptr || len < READ_PATH_AT) return REQ_SHORT;
    const char *body = msg->buffer;
    const char *end = static_cast<const char *>(
        memchr(body + READ_PATH_AT, 0, len - READ_PATH_AT));
    if (end == nullptr) return REQ_UNTERMINATED;
    // data_len follows the path's zero byte, whatever the length says beyond
    const size_t at = static_cast<size_t>(end - body) + 1;
    // The subtraction cannot wrap: end lies inside the body, so at is at most len. With the
    // 13-byte body for "/a", at is 8 and 5 bytes remain, enough for data_len.
    if (len - at < INT_SIZE) return REQ_SHORT;
    int32_t start, data_len;
    memcpy(&start, body, INT_SIZE);
    memcpy(&data_len, body + at, INT_SIZE);
    if (data_len < 0) return REQ_NEGATIVE;
    *req = {.start = start, .path = body + READ_PATH_AT, .data_len = data_len};
    return REQ_OK;
}

// path and data both point into the message's buffer and share its lifetime. The data need not end
// in a zero byte, so data_len is what bounds them.
int parse_write_request(const message_t *msg, write_request *req) {
    const size_t len = msg->length;
    if (msg->buffer == nullptr || len == 0) return REQ_SHORT;
    const char *body = msg->buffer;
    const char *end = static_cast<const char *>(memchr(body, 0, len));
    if (end == nullptr) return REQ_UNTERMINATED;
    const char *data = end + 1;
    // May be 0, when the path's zero is the last byte. data then points just past the body, and
    // strnlen with a limit of 0 reads nothing and gives an empty write.
    const size_t room = len - static_cast<size_t>(data - body);
    // the data stop at their zero byte; bytes after it are ignored
    *req = {.path = body,
            .data = data,
            .data_len = static_cast<int>(strnlen(data, room))};
    return REQ_OK;
}

// ---- The mount's requests and replies ----

namespace {
// "A": at, then the path; "G": start, data_len, then the path.
constexpr size_t APPEND_PATH_AT = 4;
constexpr size_t RANGE_PATH_AT = 8;
constexpr size_t ID_SIZE = 8;
// The fields are packed without the padding a struct could have: 1 + 8 + 16 = 25 bytes, with kinds
// at 0, entries at 1, length at 5, dir_id at 9 and file_id at 17.
constexpr size_t STAT_REPLY_SIZE = 1 + 2 * INT_SIZE + 2 * ID_SIZE;
constexpr size_t APPEND_REPLY_SIZE = 8;
constexpr size_t INFO_REPLY_SIZE = 12;

// The path that starts at offset at of the body and ends at a zero inside
// it; null when the body ends first.
const char *path_at(const message_t *msg, size_t at) {
    // A length equal to at is refused too, as it leaves no byte even for the terminating zero; it
    // also keeps the subtraction below from wrapping.
    if (msg->buffer == nullptr || msg->length <= at) return nullptr;
    const char *start = msg->buffer + at;
    return memchr(start, 0, msg->length - at) != nullptr ? start : nullptr;
}

// A "0" whose body is exactly size bytes.
bool fixed_reply(const message_t *msg, size_t size) {
    // The match is exact, so a longer body is refused as well as a shorter one, and the parsers
    // can then copy from fixed offsets without further checks.
    return msg->type == '0' && msg->length == size && msg->buffer != nullptr;
}

// Copies n bytes to p and returns the position after them.
char *put(char *p, const void *field, size_t n) {
    memcpy(p, field, n);
    return p + n;
}
}  // namespace

// Describes the head of an "A" body, the offset and then the path with its zero, without copying
// either. at and path must therefore outlive the use of fields. The casts only satisfy iovec,
// whose base pointer is not const.
void append_request_fields(const uint32_t *at, const char *path, iovec fields[APPEND_FIELDS]) {
    fields[0] = {.iov_base = const_cast<uint32_t *>(at), .iov_len = APPEND_PATH_AT};
    fields[1] = {.iov_base = const_cast<char *>(path), .iov_len = strlen(path) + 1};
}

int build_append_request(message_t *msg, const char *path, uint32_t at,
                         const char *data, uint32_t data_len) {
    iovec fields[APPEND_FIELDS];
    append_request_fields(&at, path, fields);
    // Data plus both head fields: for "/a" and 3 bytes, 3 + 4 + 3 = 10. The size is checked here
    // because this builder allocates without new_body.
    size_t len = size_t{data_len};
    for (const iovec &f : fields) len += f.iov_len;
    if (len > UINT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    // every byte is set below: a megabyte of data need not be zeroed first
    char *body = static_cast<char *>(malloc(len));
    if (body == nullptr) return -1;
    char *p = body;
    for (const iovec &f : fields) p = put(p, f.iov_base, f.iov_len);
    // With no data the pointer may be null, which memcpy does not allow even for a length of 0.
    if (data_len > 0) memcpy(p, data, data_len);
    set_body(msg, 'A', body, len);
    return 0;
}

int build_range_request(message_t *msg, const char *path, uint32_t start,
                        int32_t data_len) {
    size_t n = strlen(path);
    // Both integers come before the path, unlike in "R", so the path's zero closes the body: "/a"
    // takes 8 + 2 + 1 = 11 bytes.
    size_t len = RANGE_PATH_AT + n + 1;
    char *body = new_body(len);
    if (body == nullptr) return -1;
    memcpy(body, &start, INT_SIZE);
    memcpy(body + INT_SIZE, &data_len, INT_SIZE);
    memcpy(body + RANGE_PATH_AT, path, n);
    set_body(msg, 'G', body, len);
    return 0;
}

int build_info_request(message_t *msg) {
    set_body(msg, 'I', nullptr, 0);
    return 0;
}

int build_sync_request(message_t *msg) {
    set_body(msg, 'Y', nullptr, 0);
    return 0;
}

int parse_append_request(const message_t *msg, append_request *req) {
    // path_at gives null both for a short body and for a missing zero; testing the length first
    // keeps the two result codes apart.
    if (msg->buffer == nullptr || msg->length <= APPEND_PATH_AT) return REQ_SHORT;
    const char *path = path_at(msg, APPEND_PATH_AT);
    if (path == nullptr) return REQ_UNTERMINATED;
    // every byte after the path's zero is data, zero bytes included
    const char *data = path + strlen(path) + 1;
    uint32_t at;
    memcpy(&at, msg->buffer, INT_SIZE);
    *req = {.at = at,
            .path = path,
            .data = data,
            .data_len = static_cast<uint32_t>(msg->buffer + msg->length - data)};
    return REQ_OK;
}

int parse_range_request(const message_t *msg, range_request *req) {
    if (msg->buffer == nullptr || msg->length <= RANGE_PATH_AT) return REQ_SHORT;
    const char *path = path_at(msg, RANGE_PATH_AT);
    if (path == nullptr) return REQ_UNTERMINATED;
    uint32_t start;
    int32_t data_len;
    memcpy(&start, msg->buffer, INT_SIZE);
    memcpy(&data_len, msg->buffer + INT_SIZE, INT_SIZE);
    // Only data_len is signed and can be refused here; start takes the full unsigned range. Bytes
    // after the path's zero are ignored.
    if (data_len < 0) return REQ_NEGATIVE;
    *req = {.start = start, .data_len = data_len, .path = path};
    return REQ_OK;
}

int build_refusal(message_t *msg, int32_t code) {
    char *body = new_body(INT_SIZE);
    if (body == nullptr) return -1;
    put(body, &code, INT_SIZE);
    set_body(msg, 'E', body, INT_SIZE);
    return 0;
}

int parse_refusal(const message_t *msg, int32_t *code) {
    // Any other type or length leaves *code untouched, so the caller must look at the result
    // before using it.
    if (msg->type != 'E' || msg->length != INT_SIZE || msg->buffer == nullptr)
        return REQ_SHORT;
    memcpy(code, msg->buffer, INT_SIZE);
    return REQ_OK;
}

int build_stat_reply(message_t *msg, const stat_reply *r) {
    char *body = new_body(STAT_REPLY_SIZE);
    if (body == nullptr) return -1;
    // Each put returns the position after its field, so the innermost call writes first. The
    // nesting order is the wire order and must match the offsets in parse_stat_reply.
    char *p = put(put(put(body, &r->kinds, 1), &r->entries, INT_SIZE), &r->length, INT_SIZE);
    put(put(p, &r->dir_id, ID_SIZE), &r->file_id, ID_SIZE);
    set_body(msg, '0', body, STAT_REPLY_SIZE);
    return 0;
}

int build_append_reply(message_t *msg, const append_reply *r) {
    char *body = new_body(APPEND_REPLY_SIZE);
    if (body == nullptr) return -1;
    put(put(body, &r->appended, INT_SIZE), &r->end, INT_SIZE);
    set_body(msg, '0', body, APPEND_REPLY_SIZE);
    return 0;
}

int build_info_reply(message_t *msg, const info_reply *r) {
    char *body = new_body(INFO_REPLY_SIZE);
    if (body == nullptr) return -1;
    put(put(put(body, &r->block_size, INT_SIZE), &r->blocks, INT_SIZE), &r->free_blocks,
        INT_SIZE);
    set_body(msg, '0', body, INFO_REPLY_SIZE);
    return 0;
}

int parse_stat_reply(const message_t *msg, stat_reply *r) {
    if (!fixed_reply(msg, STAT_REPLY_SIZE)) return REQ_SHORT;
    const char *b = msg->buffer;
    memcpy(&r->kinds, b, 1);
    memcpy(&r->entries, b + 1, INT_SIZE);
    memcpy(&r->length, b + 1 + INT_SIZE, INT_SIZE);
    memcpy(&r->dir_id, b + 1 + 2 * INT_SIZE, ID_SIZE);
    memcpy(&r->file_id, b + 1 + 2 * INT_SIZE + ID_SIZE, ID_SIZE);
    return REQ_OK;
}

int parse_append_reply(const message_t *msg, append_reply *r) {
    if (!fixed_reply(msg, APPEND_REPLY_SIZE)) return REQ_SHORT;
    memcpy(&r->appended, msg->buffer, INT_SIZE);
    memcpy(&r->end, msg->buffer + INT_SIZE, INT_SIZE);
    return REQ_OK;
}

int parse_info_reply(const message_t *msg, info_reply *r) {
    if (!fixed_reply(msg, INFO_REPLY_SIZE)) return REQ_SHORT;
    memcpy(&r->block_size, msg->buffer, INT_SIZE);
    memcpy(&r->blocks, msg->buffer + INT_SIZE, INT_SIZE);
    memcpy(&r->free_blocks, msg->buffer + 2 * INT_SIZE, INT_SIZE);
    return REQ_OK;
}

// ---- "P": entries of kind(1), length(4), id(8), name, 0, one after another ----

namespace {
constexpr size_t NODE_HEAD = 1 + INT_SIZE + ID_SIZE;  // kind, length and id, before the name
}  // namespace

int build_nodes_reply(message_t *msg, const std::vector<node_entry> &nodes) {
    size_t len = 0;
    // A name counts only up to its first zero byte, since a zero ends the entry on the wire. The
    // copying loop must measure it the same way, or it would run past the body. The name "a" takes
    // 13 + 1 + 1 = 15 bytes.
    for (const node_entry &n : nodes) len += NODE_HEAD + strnlen(n.name.c_str(), n.name.size()) + 1;
    if (len > UINT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    // calloc: the names' zeros are there already
    char *body = static_cast<char *>(calloc(len > 0 ? len : 1, 1));
    if (body == nullptr) return -1;
    char *p = body;
    for (const node_entry &n : nodes) {
        const size_t name_len = strnlen(n.name.c_str(), n.name.size());
        memcpy(p, &n.kind, 1);
        memcpy(p + 1, &n.length, INT_SIZE);
        memcpy(p + 1 + INT_SIZE, &n.id, ID_SIZE);
        memcpy(p + NODE_HEAD, n.name.data(), name_len);
        p += NODE_HEAD + name_len + 1;
    }
    set_body(msg, '0', body, len);
    return 0;
}

int parse_nodes_reply(const message_t *msg, std::vector<node_entry> *nodes) {
    // An empty list is valid with or without a buffer. The loop then never runs and the result is
    // an empty vector.
    if (msg->type != '0' || (msg->length > 0 && msg->buffer == nullptr)) return REQ_SHORT;
    // Entries gather here and reach *nodes only once the whole body has parsed, so a bad entry
    // leaves the caller's list unchanged. Names are copied and do not depend on the message's
    // buffer.
    std::vector<node_entry> out;
    const char *p = msg->buffer;
    size_t left = msg->length;
    while (left > 0) {
        // An entry needs its 13-byte head and at least the name's zero. Each pass thus consumes 14
        // bytes or more, and the loop ends.
        if (left <= NODE_HEAD) return REQ_SHORT;
        const char *name = p + NODE_HEAD;
        const auto *end = static_cast<const char *>(memchr(name, 0, left - NODE_HEAD));
        if (end == nullptr) return REQ_UNTERMINATED;
        node_entry n{.kind = 0, .length = 0, .id = 0, .name = std::string(name, end)};
        memcpy(&n.kind, p, 1);
        memcpy(&n.length, p + 1, INT_SIZE);
        memcpy(&n.id, p + 1 + INT_SIZE, ID_SIZE);
        out.push_back(std::move(n));
        const size_t used = static_cast<size_t>(end - p) + 1;
        p += used;
        left -= used;
    }
    *nodes = std::move(out);
    return REQ_OK;
}

// ---- "N": notices of kind(1), id(8), value(4), child(8), name, 0 ----

namespace {
// 21 bytes: kind at 0, id at 1, value at 9, child at 13, so the name starts at 21.
constexpr size_t NOTICE_HEAD = 1 + ID_SIZE + INT_SIZE + ID_SIZE;  // before the name
}  // namespace

int build_notices(message_t *msg, const std::vector<notice> &notices) {
    size_t len = 0;
    for (const notice &n : notices) len += NOTICE_HEAD + strnlen(n.name.c_str(), n.name.size()) + 1;
    // calloc: the names' zeros are there already
    char *body = new_body(len > 0 ? len : 1);
    if (body == nullptr) return -1;
    char *p = body;
    for (const notice &n : notices) {
        const size_t name_len = strnlen(n.name.c_str(), n.name.size());
        p = put(put(put(put(p, &n.kind, 1), &n.id, ID_SIZE), &n.value, INT_SIZE), &n.child,
                ID_SIZE);
        memcpy(p, n.name.data(), name_len);
        // put has already moved p past the head, so only the name and its zero are left to skip.
        p += name_len + 1;
    }
    set_body(msg, NOTICES_TYPE, body, len);
    return 0;
}

// Works as parse_nodes_reply does: one malformed notice rejects the whole body, and *notices is
// replaced only on success.
int parse_notices(const message_t *msg, std::vector<notice> *notices) {
    if (msg->type != NOTICES_TYPE || (msg->length > 0 && msg->buffer == nullptr)) return REQ_SHORT;
    std::vector<notice> out;
    const char *p = msg->buffer;
    size_t left = msg->length;
    while (left > 0) {
        if (left <= NOTICE_HEAD) return REQ_SHORT;
        const char *name = p + NOTICE_HEAD;
        const auto *end = static_cast<const char *>(memchr(name, 0, left - NOTICE_HEAD));
        if (end == nullptr) return REQ_UNTERMINATED;
        notice n{.kind = 0, .id = 0, .value = 0, .child = 0, .name = std::string(name, end)};
        memcpy(&n.kind, p, 1);
        memcpy(&n.id, p + 1, ID_SIZE);
        memcpy(&n.value, p + 1 + ID_SIZE, INT_SIZE);
        memcpy(&n.child, p + 1 + ID_SIZE + INT_SIZE, ID_SIZE);
        out.push_back(std::move(n));
        const size_t used = static_cast<size_t>(end - p) + 1;
        p += used;
        left -= used;
    }
    *notices = std::move(out);
    return REQ_OK;
}
