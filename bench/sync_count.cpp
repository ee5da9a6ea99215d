/*
 * Starts a server with the counting library preloaded, and turns the two numbers kept in its file,
 * calls and nanoseconds, into figures that can be subtracted.
 */
#include "sync_count.h"

#include <fstream>

server_launch counted_launch(const std::string &mode, const std::string &count_file) {
    return server_launch{.options = {"--sync", mode},
                         .env = {{"LD_PRELOAD", DVOL_SYNC_COUNT_LIBRARY},
                                 {"DVOL_SYNC_COUNT", count_file}}};
}

syncs_made syncs_counted(const std::string &count_file) {
    if (count_file.empty()) return {};
    std::ifstream in(count_file);
    unsigned long long calls = 0, nanos = 0;
    // A missing file fails here just as an empty one does.
    if (!(in >> calls >> nanos)) return {};
    return syncs_made{.calls = calls, .seconds = double(nanos) * 1e-9};
}

syncs_made syncs_since(const syncs_made &before, const syncs_made &after) {
    return syncs_made{.calls = after.calls - before.calls,
                      .seconds = after.seconds - before.seconds};
}
