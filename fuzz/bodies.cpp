// Request bodies for the targets over the server's handlers.
#include "bodies.h"

#include <cstdlib>
#include <cstring>

#include "requests.h"
#include "support.h"

// An unknown type gives ANY_BODY, as a request without a body does.
body_kind kind_of(char type) {
    const request_kind *r = request_of(type);
    if (r == nullptr || r->body == body_layout::none) return ANY_BODY;
    return r->body == body_layout::path ? PATH_BODY : PARSED_BODY;
}

bool only_looks(char type) {
    const request_kind *r = request_of(type);
    return r != nullptr && r->only_looks;
}

bool known(char type) { return request_of(type) != nullptr; }

char *new_body(char type, const std::string &bytes) {
    if (bytes.empty()) return nullptr;
    // A parsed body gets no byte beyond its own, so reading past its length leaves the allocation;
    // the other kinds end in an added 0.
    const size_t extra = kind_of(type) == PARSED_BODY ? 0 : 1;
    char *body = static_cast<char *>(malloc(bytes.size() + extra));
    fuzz_check(body != nullptr, "a body is allocated");
    memcpy(body, bytes.data(), bytes.size());
    if (extra != 0) body[bytes.size()] = '\0';
    return body;
}

uint8_t *count_field(uint8_t type, uint8_t *body, size_t length) {
    if (type == 'G') return length >= 8 ? body + 4 : nullptr;
    if (type != 'R' || length <= 5) return nullptr;
    auto *end = static_cast<uint8_t *>(memchr(body + 5, 0, length - 5));
    // The field is the four bytes after the first 0 found from byte 5 on, and must fit whole: with
    // that 0 at 7, length 12 gives body + 8, length 11 null.
    return end != nullptr && size_t(end - body) + 5 <= length ? end + 1 : nullptr;
}
