/*
 * Swaps the channel's wait for a log and an optional callback, both guarded by one mutex.
 */
#include "pause_hook.h"

#include <mutex>

#include "tavcom.h"

namespace {
std::mutex guard;
std::vector<unsigned> pauses;
std::function<void(unsigned)> on_pause;
}  // namespace

void tavcom_pause(unsigned seconds) {
    std::function<void(unsigned)> hook;
    {
        std::lock_guard<std::mutex> held(guard);
        pauses.push_back(seconds);
        // Copied so the call below runs unlocked; a hook calling recorded_pauses under guard would
        // deadlock.
        hook = on_pause;
    }
    if (hook) hook(seconds);
}

std::vector<unsigned> recorded_pauses() {
    std::lock_guard<std::mutex> held(guard);
    return pauses;
}

void reset_pauses(std::function<void(unsigned)> hook) {
    std::lock_guard<std::mutex> held(guard);
    pauses.clear();
    on_pause = std::move(hook);
}
