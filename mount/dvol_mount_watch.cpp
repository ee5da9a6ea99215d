// The watch's thread: the connection, the notices, the changes of mode.
#include "dvol_mount_watch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "dvol_mount_link.h"
#include "protocol.h"
#include "tavcom.h"
#include "volume_path.h"

// after dvol_mount_watch.h, which chooses FUSE's version
#include <fuse_lowlevel.h>

namespace {

// The kernel's notice that every entry it keeps is old (FUSE_NOTIFY_INC_EPOCH
// of linux/fuse.h, newer than the headers here): each is looked up again
// before it is used. Older kernels refuse it; their mounts keep no entries.
constexpr int32_t NOTIFY_INC_EPOCH = 8;
struct notify_head {
    uint32_t len;
    int32_t error;
    uint64_t unique;
};

int64_t now_us() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Taken with `turn` held exclusively: when a reply may still be on its way
// from a call that let go just before, the time until it has surely
// arrived (in microseconds), else 0.
long reply_gap(mount_watch *w) {
    const int64_t since = now_us() - w->released_us.load();
    return since < REPLY_GAP_US ? long(REPLY_GAP_US - since) : 0;
}

void set_timeouts(mount_watch *w, double seconds, bool entries) {
    std::atomic_ref<double>(w->cfg->attr_timeout).store(seconds);
    std::atomic_ref<double>(w->cfg->entry_timeout).store(entries ? seconds : 0);
}

bool drop_entries(mount_watch *w) {
    const notify_head h = {.len = sizeof(notify_head), .error = NOTIFY_INC_EPOCH, .unique = 0};
    return write(fuse_session_fd(fuse_get_session(w->f)), &h, sizeof h) == ssize_t{sizeof h};
}

// Every path the kernel was told of: its attributes and entries dropped.
// The caller holds `turn` exclusively.
void drop_everything(mount_watch *w) {
    if (w->entries_droppable) drop_entries(w);
    std::lock_guard<std::mutex> held(w->known);
    for (const auto &[path, kind] : w->shown) fuse_invalidate_path(w->f, path.c_str());
}

// What one line of changes makes old: a grown file's attributes, a
// directory's attributes (its size counts its entries), and where a
// directory appeared beside a file of its name that the kernel was shown,
// that file's entry. The caller holds `turn` exclusively.
void handle(mount_watch *w, const std::vector<notice> &notices) {
    bool entries = false;
    {
        std::lock_guard<std::mutex> held(w->known);
        for (const notice &n : notices) {
            const auto paths = w->paths_of.find(n.id);
            if (paths == w->paths_of.end()) continue;
            for (const std::string &p : paths->second) {
                fuse_invalidate_path(w->f, p.c_str());
                if (n.kind != NOTICE_NAMED || n.value != STAT_DIR) continue;
                const std::string c = joined(p, n.name);
                const auto was = w->shown.find(c);
                if (was == w->shown.end() || was->second != STAT_FILE) continue;
                fuse_invalidate_path(w->f, c.c_str());
                entries = true;
            }
        }
    }
    if (entries) drop_entries(w);
}

bool send_empty(int fd, char type) {
    message_t m{.type = type, .length = 0, .buffer = nullptr};
    return sendMessage(fd, &m) >= 0;
}

// Waits ms or until the mount stops: false when it stops.
bool pause_unless_stopping(mount_watch *w, long ms) {
    std::unique_lock<std::mutex> held(w->stop_m);
    w->stop_cv.wait_for(held, std::chrono::milliseconds(ms), [w] { return w->stopping; });
    return !w->stopping;
}

// The connection, answered "0" to "N": its fd, or -1 with the pause to
// take before the next attempt in *retry_ms.
int open_watch(mount_watch *w, long *retry_ms) {
    *retry_ms = WATCH_RETRY_MS;
    const int fd = link_connect(w->socket);
    if (fd < 0) return -1;
    {
        std::lock_guard<std::mutex> held(w->stop_m);
        if (w->stopping) {
            close(fd);
            return -1;
        }
        w->fd = fd;
    }
    message_t reply{};
    if (send_empty(fd, 'N') && receiveMessage(fd, &reply) >= 0 && reply.type == '0') {
        free(reply.buffer);
        return fd;
    }
    free(reply.buffer);
    *retry_ms = WATCH_REFUSED_RETRY_MS;
    return -1;
}

void close_watch(mount_watch *w) {
    std::lock_guard<std::mutex> held(w->stop_m);
    if (w->fd >= 0) close(w->fd);
    w->fd = -1;
}

// From not flowing to flowing: calls that asked before the watch was
// answered ask again, and what is answered from now on is kept.
void begin_flowing(mount_watch *w) {
    std::unique_lock<std::shared_mutex> held(w->turn);
    w->handled++;
    if (!w->entries_droppable) w->entries_droppable = drop_entries(w);
    std::lock_guard<std::mutex> known(w->known);
    if (!w->full) set_timeouts(w, CACHE_SECONDS, w->entries_droppable);
    w->flowing = true;
}

// From flowing to not flowing: nothing more is kept, then everything kept
// is dropped, before a call in flight answers.
// With the turn held alone, first() then drop() make old what the kernel
// keeps; drop() again once the reply gap has passed when a call let go
// just before (REPLY_GAP_US), so that a reply still on its way cannot stay.
template <class First, class Drop>
void invalidate(mount_watch *w, First first, Drop drop) {
    long gap = 0;
    {
        std::unique_lock<std::shared_mutex> held(w->turn);
        w->handled++;
        first();
        gap = reply_gap(w);
        drop();
    }
    if (gap == 0) return;
    usleep(static_cast<useconds_t>(gap));
    std::unique_lock<std::shared_mutex> held(w->turn);
    drop();
}

void end_flowing(mount_watch *w) {
    set_timeouts(w, 0, false);
    invalidate(w, [w] { w->flowing = false; }, [w] { drop_everything(w); });
}

// The notices until the stream ends: an overflow "O", a body no server of
// ours sends, the server gone, or the mount stopping.
void follow(mount_watch *w, int fd) {
    for (;;) {
        message_t msg{};
        if (receiveMessage(fd, &msg) < 0) return;
        std::unique_ptr<char, decltype(&free)> body(msg.buffer, free);
        std::vector<notice> notices;
        if (parse_notices(&msg, &notices) != REQ_OK) return;
        for (const notice &n : notices)
            if (n.kind != NOTICE_GREW && n.kind != NOTICE_NAMED) return;  // no server of ours sends it
        invalidate(w, [] {}, [&] { handle(w, notices); });
        if (!send_empty(fd, NOTICES_TAKEN)) return;
    }
}

bool is_stopping(mount_watch *w) {
    std::lock_guard<std::mutex> held(w->stop_m);
    return w->stopping;
}

void watch_loop(mount_watch *w) {
    for (;;) {
        long retry_ms = 0;
        const int fd = open_watch(w, &retry_ms);
        if (fd >= 0) {
            begin_flowing(w);
            follow(w, fd);
            // a stopping mount is unmounted already, and libfuse has let go
            // of the nodes that the invalidation would look up
            if (is_stopping(w)) {
                close_watch(w);
                return;
            }
            end_flowing(w);
        }
        close_watch(w);
        if (!pause_unless_stopping(w, fd >= 0 ? 0 : retry_ms)) return;
    }
}

// Remembers path as showing id; false when no more paths are kept, and
// then nothing answered from now on is kept by the kernel. The caller
// holds `known`.
bool remember(mount_watch *w, const std::string &path, uint64_t id) {
    if (w->shown.size() >= WATCH_PATHS_MAX) {
        if (!w->full) set_timeouts(w, 0, false);
        w->full = true;
        return false;
    }
    std::vector<std::string> &paths = w->paths_of[id];
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    return true;
}

}  // namespace

void watch_start(mount_watch *w, const char *socket, fuse *f, fuse_config *cfg) {
    w->f = f;
    w->cfg = cfg;
    strncpy(w->socket, socket, sizeof w->socket - 1);
    set_timeouts(w, 0, false);
    w->reader = std::thread(watch_loop, w);
}

void watch_stop(mount_watch *w) {
    {
        std::lock_guard<std::mutex> held(w->stop_m);
        w->stopping = true;
        // wakes a receive that waits for the next notice
        if (w->fd >= 0) shutdown(w->fd, SHUT_RDWR);
    }
    w->stop_cv.notify_all();
    if (w->reader.joinable()) w->reader.join();
}

uint64_t watch_before(mount_watch *w) { return w->handled.load(); }

watch_hold watch_after(mount_watch *w, uint64_t before) {
    std::shared_lock<std::shared_mutex> held(w->turn);
    const bool current = w->handled.load() == before;
    return {.lock = std::move(held), .current = current, .w = w};
}

void watch_hold::release() {
    if (!lock.owns_lock()) return;
    w->released_us.store(now_us());
    lock.unlock();
}

watch_hold::~watch_hold() { release(); }

void watch_listed(mount_watch *w, const std::string &dir, const std::string &name, uint64_t id,
                  uint8_t kind) {
    const std::string path = joined(dir, name);
    std::lock_guard<std::mutex> held(w->known);
    if (!remember(w, path, id)) return;
    w->shown.try_emplace(path, kind);
}

uint8_t watch_shown(mount_watch *w, const std::string &path, uint64_t id, uint8_t kind) {
    std::lock_guard<std::mutex> held(w->known);
    const auto was = w->shown.find(path);
    const uint8_t before = was == w->shown.end() ? 0 : was->second;
    if (remember(w, path, id)) w->shown[path] = kind;
    return before;
}
