/*
 * Turns the JSON text of the mtools comparison into one measurement per entry of COMMANDS, in that
 * order, whatever the text holds. A missing file or a "skipped" key ends the work early with the
 * same error on every row. Otherwise each command's object is found by plain text search, and a
 * command without complete figures gets an error of its own while the others keep theirs.
 */
#include "peer.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr const char *COMMANDS[] = {"mkdir", "mkfile", "ls", "mkdir.full", "mkfile.full"};

// The value of "key": NUMBER after position at, within the object that
// starts there; false when it is not there.
bool number_after(const std::string &text, size_t at, const std::string &key, double *value) {
    // The first '}' bounds the search, so a key missing here is not taken from the next command's
    // object; this relies on the objects having none nested.
    const size_t end = text.find('}', at);
    const size_t k = text.find("\"" + key + "\":", at);
    if (k == std::string::npos || k > end) return false;
    // Steps over both quotes and the colon: for "runs" that is 4 + 3 = 7 characters. strtod skips
    // any blanks that follow.
    const char *start = text.c_str() + k + key.size() + 3;
    char *stop = nullptr;
    *value = strtod(start, &stop);
    return stop != start;
}

std::vector<measurement> all_skipped(const std::string &why) {
    std::vector<measurement> ms;
    for (const char *c : COMMANDS) {
        measurement m;
        m.name = std::string("peer/") + c;
        m.error = "skipped: " + why;
        ms.push_back(m);
    }
    return ms;
}

}  // namespace

std::vector<measurement> peer_measurements(const std::string &path) {
    std::ifstream in(path);
    if (!in) return all_skipped(path + " missing (bench/peer_mtools.sh did not run, or failed)");
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t skipped = text.find("\"skipped\":");
    if (skipped != std::string::npos) {
        // "skipped": is 10 characters long, so the next quote opens the reason.
        const size_t open = text.find('"', skipped + 10);
        const size_t close = open == std::string::npos ? open : text.find('"', open + 1);
        return all_skipped(close == std::string::npos ? "peer_mtools.sh skipped it"
                                                      : text.substr(open + 1, close - open - 1));
    }
    std::vector<measurement> ms;
    for (const char *c : COMMANDS) {
        measurement m;
        m.name = std::string("peer/") + c;
        m.ops = 1;
        m.repetitions = 1;
        // The closing quote in the pattern keeps mkdir from matching mkdir.full. Exactly one space
        // must stand before the brace.
        const size_t at = text.find(std::string("\"") + c + "\": {");
        double dvol = 0, mtools = 0, runs = 0;
        if (at == std::string::npos || !number_after(text, at, "dvol_ms", &dvol) ||
            !number_after(text, at, "mtools_ms", &mtools) || !number_after(text, at, "runs", &runs)) {
            m.error = "skipped: " + path + " has no figures for " + c;
        } else {
            // Milliseconds to seconds: 2.5 becomes 0.0025.
            m.counters["dvol"] = dvol / 1e3;
            m.counters["mtools"] = mtools / 1e3;
            // mkdir.full gives mkdir, which differs from c and so selects the full label; without
            // a dot, find returns npos and the whole name stays.
            const std::string tool = std::string(c).substr(0, std::string(c).find('.'));
            m.label = "bench/peer_mtools.sh: dvol_" + tool +
                      (tool != c ? " (server --sync full)" : " (server --sync off)") + " vs mtools, " +
                      std::to_string(int(runs)) + " commands each, one process a command, "
                      "the mean per command";
        }
        ms.push_back(m);
    }
    return ms;
}
