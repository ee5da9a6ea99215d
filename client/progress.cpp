#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int BAR_WIDTH = 30;
// four drawings a second: a terminal line that changes faster is unreadable
// and costs a write each time
constexpr std::chrono::milliseconds REDRAW_EVERY{250};

}  // namespace

bool progress_wanted(bool terminal, uint64_t total) { return terminal && total > PROGRESS_FROM; }

std::string progress_line(uint64_t done, uint64_t total) {
    if (done > total) done = total;  // a file that grew while it was copied
    const uint64_t filled = total == 0 ? BAR_WIDTH : done * BAR_WIDTH / total;
    const uint64_t percent = total == 0 ? 100 : done * 100 / total;
    std::string line = "[";
    line.append(size_t(filled), '#');
    line.append(size_t(BAR_WIDTH - filled), '.');
    line += "] " + std::to_string(done) + " / " + std::to_string(total) + " bytes " +
            std::to_string(percent) + "%";
    return line;
}

void progress_begin(progress *p, uint64_t total) {
    *p = progress{.shown = progress_wanted(isatty(STDERR_FILENO) == 1, total), .total = total};
}

void progress_add(progress *p, uint64_t bytes) {
    p->done += bytes;
    if (!p->shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (p->on_screen && now - p->drawn < REDRAW_EVERY) return;
    fprintf(stderr, "\r%s", progress_line(p->done, p->total).c_str());
    fflush(stderr);
    p->drawn = now;
    p->on_screen = true;
}

void progress_clear(progress *p) {
    if (!p->on_screen) return;
    // spaces over the longest line the bar has drawn, then back to its start
    const std::string blank(progress_line(p->total, p->total).size(), ' ');
    fprintf(stderr, "\r%s\r", blank.c_str());
    fflush(stderr);
    p->on_screen = false;
}
