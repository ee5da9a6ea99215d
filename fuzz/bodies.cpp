// Request bodies for the targets over the server's handlers.
#include "bodies.h"

#include <cstdlib>
#include <cstring>

#include "support.h"

body_kind kind_of(char type) {
    switch (type) {
    case 'D': case 'F': case 'L': case 'S': case 'P': return PATH_BODY;
    case 'R': case 'W': case 'A': case 'G': return PARSED_BODY;
    default: return ANY_BODY;
    }
}

bool only_looks(char type) {
    return type == 'L' || type == 'R' || type == 'S' || type == 'G' || type == 'I' ||
           type == 'Y' || type == 'P';
}

bool known(char type) { return kind_of(type) != ANY_BODY || type == 'I' || type == 'Y'; }

char *new_body(char type, const std::string &bytes) {
    if (bytes.empty()) return nullptr;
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
    return end != nullptr && size_t(end - body) + 5 <= length ? end + 1 : nullptr;
}
