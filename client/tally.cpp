#include "tally.h"

#include <cstdio>

#include "shown.h"

namespace {

std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void tally_refuse(tally *t, const std::string &what, const std::string &reason) {
    progress_clear(&t->bar);
    // a host name may hold any byte: the refusal stays one line
    fprintf(stderr, "%s: skipped %s: %s\n", t->tool, shown(what, shown_as::line).c_str(),
            shown(reason, shown_as::line).c_str());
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
