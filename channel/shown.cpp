/*
 * Builds a new string byte by byte: what the chosen place allows is copied, and every other byte
 * is replaced by its escape.
 */
#include "shown.h"

#include <cstdio>

#include "volume_path.h"

namespace {

// Whether c goes out as it is.
bool kept(unsigned char c, shown_as as) {
    if (as == shown_as::quoted) return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    if (as == shown_as::listing) return c == '\t' || (c != '\\' && !is_control_byte(c));
    return !is_control_byte(c);
}

void put_escape(std::string *out, unsigned char c, shown_as as) {
    if (as == shown_as::listing && c == '\n') {
        *out += "\\n";
        return;
    }
    if (as == shown_as::listing && c == '\\') {
        *out += "\\\\";
        return;
    }
    // The backslash, the x, two digits and the ending zero: 5 bytes, enough since c is at most
    // 0xFF.
    char hex[5];
    snprintf(hex, sizeof hex, "\\x%02x", c);
    *out += hex;
}

}  // namespace

std::string shown(std::string_view text, shown_as as) {
    std::string out;
    // Unsigned, so that 0xE9 compares as 233 and not as a negative number.
    for (const unsigned char c : text) {
        if (kept(c, as)) {
            out += char(c);
            continue;
        }
        put_escape(&out, c, as);
    }
    return out;
}
