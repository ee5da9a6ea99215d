#include "tally.h"

#include <cstdio>

namespace {

std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A host name may hold any byte: a control byte in a refusal line would
// act on the terminal (a newline, an escape sequence) instead of showing.
std::string shown(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
            continue;
        }
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

}  // namespace

void tally_refuse(tally *t, const std::string &what, const std::string &reason) {
    progress_clear(&t->bar);
    fprintf(stderr, "%s: skipped %s: %s\n", t->tool, shown(what).c_str(), shown(reason).c_str());
    t->refused = true;
}

void tally_bytes(tally *t, uint64_t bytes) {
    t->bytes += bytes;
    progress_add(&t->bar, bytes);
}

std::string tally_line(const tally &t) {
    return std::string(t.tool) + ": " + counted(t.files, "file", "files") + ", " +
           counted(t.directories, "directory", "directories") + ", " +
           counted(t.bytes, "byte", "bytes") + " copied";
}

int tally_end(tally *t) {
    progress_clear(&t->bar);
    printf("%s\n", tally_line(*t).c_str());
    return t->refused ? 1 : 0;
}
