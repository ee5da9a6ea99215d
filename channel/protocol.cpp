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
constexpr size_t INT_SIZE = 4;

// A zero-filled body of len bytes; the length field has 32 bits.
char *new_body(size_t len) {
    if (len > UINT32_MAX) {
        errno = EOVERFLOW;
        return nullptr;
    }
    return static_cast<char *>(calloc(len, 1));
}

void set_body(message_t *msg, char type, char *body, size_t len) {
    msg->type = type;
    msg->length = static_cast<uint32_t>(len);
    msg->buffer = body;
}
}  // namespace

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
    size_t len = n + size_t{data_len} + 2;
    char *body = new_body(len);
    if (body == nullptr) return -1;
    memcpy(body, path, n);
    // the data part ends at its first zero byte, as the server reads it
    memcpy(body + n + 1, data, strnlen(data, data_len));
    set_body(msg, 'W', body, len);
    return 0;
}

int parse_read_request(const message_t *msg, read_request *req) {
    const size_t len = msg->length;
    if (msg->buffer == nullptr || len < READ_PATH_AT) return REQ_SHORT;
    const char *body = msg->buffer;
    const char *end = static_cast<const char *>(
        memchr(body + READ_PATH_AT, 0, len - READ_PATH_AT));
    if (end == nullptr) return REQ_UNTERMINATED;
    // data_len follows the path's zero byte, whatever the length says beyond
    const size_t at = static_cast<size_t>(end - body) + 1;
    if (len - at < INT_SIZE) return REQ_SHORT;
    int32_t start, data_len;
    memcpy(&start, body, INT_SIZE);
    memcpy(&data_len, body + at, INT_SIZE);
    if (data_len < 0) return REQ_NEGATIVE;
    *req = {.start = start, .path = body + READ_PATH_AT, .data_len = data_len};
    return REQ_OK;
}

int parse_write_request(const message_t *msg, write_request *req) {
    const size_t len = msg->length;
    if (msg->buffer == nullptr || len == 0) return REQ_SHORT;
    const char *body = msg->buffer;
    const char *end = static_cast<const char *>(memchr(body, 0, len));
    if (end == nullptr) return REQ_UNTERMINATED;
    const char *data = end + 1;
    const size_t room = len - static_cast<size_t>(data - body);
    // the data stop at their zero byte; bytes after it are ignored
    *req = {.path = body,
            .data = data,
            .data_len = static_cast<int>(strnlen(data, room))};
    return REQ_OK;
}
