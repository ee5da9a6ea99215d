/*
 * Keeps the counts of a running copy and turns them into its last line and exit status. Callers
 * set quiet before tally_begin, and the printing functions take the bar away before they write.
 */
#include "tally.h"

#include "shown.h"

namespace {

// Zero takes the plural: 0 gives "0 files", 1 gives "1 file".
std::string counted(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void tally_begin(tally *t, uint64_t total) {
    progress_begin(&t->bar, total);
    // Must follow progress_begin, which overwrites the whole bar, shown included.
    if (t->quiet) t->bar.shown = false;
}

void tally_refuse(tally *t, const std::string &what, const std::string &reason) {
    // Counted before the quiet check, so a quiet copy with refusals still ends with status 1.
    t->skipped++;
    if (t->quiet) return;
    progress_clear(&t->bar);
    // a host name may hold any byte: the refusal stays one line
    fprintf(stderr, "%s: skipped %s: %s\n", t->tool, shown(what, shown_as::line).c_str(),
            shown(reason, shown_as::line).c_str());
}

void tally_note(tally *t, const std::string &note) {
    if (t->quiet) return;
    progress_clear(&t->bar);
    fprintf(t->summary, "%s: %s\n", t->tool, shown(note, shown_as::line).c_str());
}

void tally_bytes(tally *t, uint64_t bytes) {
    t->bytes += bytes;
    progress_add(&t->bar, bytes);
}

std::string tally_line(const tally &t) {
    std::string line = std::string(t.tool) + ": " + counted(t.files, "file", "files") + ", " +
                       counted(t.directories, "directory", "directories") + ", " +
                       counted(t.bytes, "byte", "bytes") + " copied";
    if (t.skipped > 0) line += ", " + std::to_string(t.skipped) + " skipped";
    return line;
}

int tally_end(tally *t) {
    // The summary may be standard output, yet both streams can share one terminal line.
    progress_clear(&t->bar);
    fprintf(t->summary, "%s\n", tally_line(*t).c_str());
    return t->skipped > 0 ? 1 : 0;
}
