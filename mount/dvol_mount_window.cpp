// The windows of writes: queued pieces, their sender, and the waits of
// the calls that must see them landed.
#include "dvol_mount_window.h"

#include <sys/uio.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string_view>
#include <vector>

#include "dvol_mount_ask.h"
#include "protocol.h"
#include "volume_path.h"

namespace {

// One append of the piece's bytes: 0, or the errno of its failure. The
// mount answered for every byte already, so a short append is a failure
// too: no room for the rest (ENOSPC), or, where nothing landed at an
// offset, an end that another user's append moved (EIO: the bytes are lost).
int send_piece(write_window *w, const window_piece &p) {
    const iovec part = {.iov_base = p.data.get(), .iov_len = p.size};
    append_reply r{};
    const int e = ask_append(w->link, w->path.c_str(), p.at, &part, 1, &r);
    if (e != 0) return e;
    if (r.appended >= p.size) return 0;
    return p.at == APPEND_AT_END || r.appended > 0 ? -ENOSPC : -EIO;
}

void send_loop(write_window *w) {
    std::unique_lock<std::mutex> held(w->m);
    for (;;) {
        w->changed.wait(held, [w] { return !w->queue.empty() || w->stopping; });
        if (w->queue.empty()) return;
        window_piece &p = w->queue.front();
        if (p.held && !w->stopping) {
            w->changed.wait_until(held, p.until, [&p, w] { return !p.held || w->stopping; });
            p.held = false;  // its rest came, or will come too late
            continue;
        }
        held.unlock();
        const int e = send_piece(w, p);
        held.lock();
        w->queued_bytes -= p.size;
        w->queue.pop_front();
        w->settled_count++;
        if (e != 0 && w->error == 0) {
            // the pieces after a failed one would land in the wrong place
            // or not at all: none is sent, the failure says so
            w->error = e;
            w->settled_count += w->queue.size();
            w->queue.clear();
            w->queued_bytes = 0;
        }
        w->changed.notify_all();
    }
}

// A held piece goes now: whoever waits for it, or a write that follows.
void send_held(write_window *w) {
    if (w->queue.empty() || !w->queue.back().held) return;
    w->queue.back().held = false;
    w->changed.notify_all();
}

// The rest of the held piece, when the write is it: appended to it, and
// the whole sent. True when taken (block then freed).
bool took_as_rest(write_window *w, uint64_t kernel_off, char *block, size_t size) {
    if (w->queue.empty()) return false;
    window_piece &last = w->queue.back();
    if (!last.held || kernel_off != last.kernel_off + last.size || last.size + size > KERNEL_PIECE)
        return false;
    char *whole = static_cast<char *>(realloc(last.data.get(), last.size + size));
    if (whole == nullptr) return false;  // then it goes as one more append
    (void)last.data.release();
    last.data.reset(whole);
    memcpy(whole + last.size, block, size);
    free(block);
    last.size += size;
    w->queued_bytes += size;
    return true;
}

// Whether an append may be the first part of a write that the kernel split
// (APPEND_REST_WAIT).
bool may_have_rest(uint32_t at, size_t size) {
    static const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return at == APPEND_AT_END && size < KERNEL_PIECE && size + page > KERNEL_PIECE;
}

// The wait of window_settle with the window's lock held.
int settle_held(write_window *w, std::unique_lock<std::mutex> &held) {
    const uint64_t upto = w->queued_count;
    send_held(w);
    w->changed.wait(held, [w, upto] { return w->settled_count >= upto; });
    return w->error;
}

// A write the window cannot vouch for (the first at an offset, or one
// elsewhere than the last ended): sent after the queued pieces and
// answered with the server's own answer, the end then known.
int write_now(write_window *w, std::unique_lock<std::mutex> &held, uint32_t at, char *block,
              size_t size) {
    std::unique_ptr<char, decltype(&free)> owned(block, free);
    const int e = settle_held(w, held);
    if (e != 0) return e;
    // the lock stays held: a write queued meanwhile would begin where this
    // one may not end
    const iovec part = {.iov_base = block, .iov_len = size};
    append_reply r{};
    const int sent = ask_append(w->link, w->path.c_str(), at, &part, 1, &r);
    if (sent != 0) return sent;
    // nothing appended: the write did not begin at the end
    if (r.appended == 0) return -EPERM;
    // a short write found the volume full: the next one is sent at once
    // too, and its ENOSPC is its own answer
    w->end_known = r.appended == size;
    w->end = r.end;
    return static_cast<int>(r.appended);
}

std::vector<std::shared_ptr<write_window>> windows_where(write_windows *all, auto chosen) {
    std::vector<std::shared_ptr<write_window>> found;
    std::lock_guard<std::mutex> held(all->m);
    for (const auto &[path, w] : all->open)
        if (chosen(path)) found.push_back(w);
    return found;
}

void settle_all(const std::vector<std::shared_ptr<write_window>> &windows) {
    for (const auto &w : windows) window_settle(w.get());
}

}  // namespace

write_window *window_open(write_windows *all, mount_link *l, const char *path, bool append) {
    try {
        auto w = std::make_shared<write_window>();
        w->path = path;
        w->all = all;
        w->append = append;
        w->link = l;
        std::lock_guard<std::mutex> held(all->m);
        all->open.emplace(w->path, w);
        return w.get();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

int window_close(write_windows *all, write_window *w) {
    {
        std::unique_lock<std::mutex> held(w->m);
        settle_held(w, held);
        w->stopping = true;
    }
    w->changed.notify_all();
    if (w->sender.joinable()) w->sender.join();
    const int e = w->error;
    // the registry's reference goes last: a waiter may hold one still
    std::lock_guard<std::mutex> held(all->m);
    auto [from, to] = all->open.equal_range(w->path);
    for (auto it = from; it != to; ++it) {
        if (it->second.get() != w) continue;
        all->open.erase(it);
        break;
    }
    return e;
}

int window_write(write_window *w, uint32_t at, uint64_t kernel_off, char *block, size_t size) {
    std::unique_lock<std::mutex> held(w->m);
    if (w->error != 0) {
        free(block);
        return w->error;
    }
    const bool follows = at == APPEND_AT_END ||
                         (w->end_known && at == w->end && w->end + size < APPEND_AT_END);
    if (!follows) {
        // it may begin where another open of the file ends, its writes
        // still queued: they land first, so that the server's end is the
        // one this mount answered for
        held.unlock();
        windows_wait_path(w->all, w->path.c_str());
        held.lock();
        if (w->error != 0) {
            free(block);
            return w->error;
        }
        return write_now(w, held, at, block, size);
    }
    if (at == APPEND_AT_END && took_as_rest(w, kernel_off, block, size)) {
        send_held(w);
        return static_cast<int>(size);
    }
    send_held(w);
    // a full window waits for room; a piece larger than the window goes
    // alone
    w->changed.wait(held, [w, size] {
        return w->error != 0 || w->queued_bytes == 0 || w->queued_bytes + size <= WINDOW_BYTES;
    });
    if (w->error != 0) {
        free(block);
        return w->error;
    }
    try {
        if (!w->sender.joinable()) w->sender = std::thread(send_loop, w);
        w->queue.push_back({.at = at,
                            .kernel_off = kernel_off,
                            .data = {block, free},
                            .size = size,
                            .held = may_have_rest(at, size),
                            .until = std::chrono::steady_clock::now() + APPEND_REST_WAIT});
    } catch (const std::exception &) {  // no thread or no memory for it
        free(block);
        return -ENOMEM;
    }
    w->queued_bytes += size;
    w->queued_count++;
    if (at != APPEND_AT_END) w->end += size;
    w->changed.notify_all();
    return static_cast<int>(size);
}

int window_settle(write_window *w) {
    std::unique_lock<std::mutex> held(w->m);
    return settle_held(w, held);
}

void windows_wait_path(write_windows *all, const char *path) {
    std::vector<std::shared_ptr<write_window>> found;
    {
        std::lock_guard<std::mutex> held(all->m);
        if (all->open.empty()) return;  // the common case: nothing open for writing
        const auto [from, to] = all->open.equal_range(path);
        for (auto it = from; it != to; ++it) found.push_back(it->second);
    }
    settle_all(found);
}

bool windows_begin_cached(write_windows *all, const char *path) {
    std::lock_guard<std::mutex> held(all->m);
    if (all->open.count(path) != 0) return false;
    try {
        all->cached[path]++;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void windows_end_cached(write_windows *all, const char *path) {
    std::lock_guard<std::mutex> held(all->m);
    const auto it = all->cached.find(path);
    if (it != all->cached.end() && --it->second == 0) all->cached.erase(it);
}

bool windows_cached(write_windows *all, const std::string &path) {
    std::lock_guard<std::mutex> held(all->m);
    return all->cached.count(path) != 0;
}

void windows_wait_under(write_windows *all, const char *dir) {
    const std::string d = path_trimmed(dir);
    settle_all(windows_where(all, [&d](const std::string &q) { return volume_parent(q) == d; }));
}

void windows_stop(write_windows *all) {
    for (const auto &w : windows_where(all, [](const std::string &) { return true; }))
        window_close(all, w.get());
}
