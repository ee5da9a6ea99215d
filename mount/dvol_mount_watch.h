// The mount's watch: a connection of its own on which the server tells of
// every change ("N"), read by a thread of its own, and what the kernel was
// told, so that what it keeps can be dropped when a change makes it old.
//
// Files only grow and names only appear, so the kernel may keep entries
// and attributes for minutes exactly while the notices flow: each length
// that grew and each name that appeared is invalidated before the server
// acknowledges the change to anyone. While they do not flow (before the
// watch is answered, after an overflow "O", while the server is away,
// after a reconnect, with a server that refuses "N"), the kernel keeps
// nothing, and on the way from flowing to not flowing everything it was
// told is dropped before the mount answers anything more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#define FUSE_USE_VERSION 31
#include <fuse.h>

// How long the kernel keeps entries and attributes while notices flow.
constexpr double CACHE_SECONDS = 300;
// The pause before the watch is asked again: after a connect that found
// no server, and after a refusal (a server without room for a watcher, or
// one that does not know "N").
constexpr long WATCH_RETRY_MS = 100;
constexpr long WATCH_REFUSED_RETRY_MS = 1000;
// The most paths remembered; past them the kernel keeps nothing more.
constexpr size_t WATCH_PATHS_MAX = size_t{1} << 20;
// How often a call asks the server again when a change was handled while
// it asked, before it answers what it has.
constexpr int WATCH_ASK_AGAIN = 16;

// libfuse writes a call's reply after the call has returned, and reads the
// timeouts for it then: an invalidation handled while a call that has
// just returned still has its reply on the way could come before that
// reply. So when a call let go of its hold less than REPLY_GAP_US before
// the watch took `turn`, the watch invalidates again after that gap, still
// before it acknowledges.
constexpr long REPLY_GAP_US = 200;

// Lock rules: `known` guards paths_of and shown. `turn` is held shared by a
// call from after its answer from the server until it has answered the
// kernel's call, and exclusively by the watch while it invalidates and while
// it changes mode; `handled` counts those exclusive holds, so that a call
// whose question to the server overlapped one asks again. `turn` is never
// held across a question to the server: the server waits for the watch's
// acknowledgement before it answers a change. `stop_m` guards stopping and
// fd.
struct mount_watch {
    fuse *f = nullptr;
    fuse_config *cfg = nullptr;  // libfuse reads its timeouts for each reply
    char socket[128] = {};

    std::mutex known;
    std::unordered_map<uint64_t, std::vector<std::string>> paths_of;  // by node id
    std::unordered_map<std::string, uint8_t> shown;  // the kind shown (STAT_DIR or STAT_FILE)
    bool full = false;  // WATCH_PATHS_MAX reached: nothing more is kept

    std::shared_mutex turn;
    std::atomic<uint64_t> handled{0};
    std::atomic<int64_t> released_us{0};  // when a call last let go of `turn`
    std::atomic<bool> flowing{false};
    bool entries_droppable = false;  // the kernel takes the "drop every entry" notice

    std::mutex stop_m;
    std::condition_variable stop_cv;
    bool stopping = false;
    int fd = -1;
    std::thread reader;
};

// Starts the watch's thread (in the serving process, after the fork): it
// connects to the socket, asks "N" and handles the notices until
// watch_stop; cfg's timeouts are 0 until the watch is answered.
void watch_start(mount_watch *w, const char *socket, fuse *f, fuse_config *cfg);
void watch_stop(mount_watch *w);

// A call that answers the kernel with what it asked the server: the count
// to take before the question, then the hold to take after the answer. A
// hold that is not `current` overlapped a change handled by the watch:
// ask again (the kernel would otherwise keep an answer older than the
// invalidation). Record what is shown while the hold lives.
struct watch_hold {
    std::shared_lock<std::shared_mutex> lock;
    bool current;
    mount_watch *w;
    ~watch_hold();
    // Lets go of the hold before a further question to the server.
    void release();
};
uint64_t watch_before(mount_watch *w);
watch_hold watch_after(mount_watch *w, uint64_t before);

// Remembers that name in the directory dir shows the node id as kind
// (STAT_DIR or STAT_FILE), as a readdir gives it: a kind shown already
// stays (getattr changes it).
void watch_listed(mount_watch *w, const std::string &dir, const std::string &name, uint64_t id,
                  uint8_t kind);
// The same for getattr, which tells the kernel the kind: the kind shown
// before (0 for none), so that a file that became a directory (a directory
// made beside a file of its name) is told as stale once, not as an inode
// of another type, which the kernel takes for an I/O error.
uint8_t watch_shown(mount_watch *w, const std::string &path, uint64_t id, uint8_t kind);
