// Writes: the volume only grows, so every write is an append ("A") at the
// offset the kernel gives, or wherever the end is for O_APPEND. A write is
// answered once its bytes are in the open file's window
// (dvol_mount_window.h), copied out of the kernel's buffer; the window's
// failures are the answer of the next write, of flush (close) and fsync.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"
#include "dvol_mount_window.h"

namespace {

// The most one write carries: its count must fit the reply's int.
constexpr size_t APPEND_MAX = INT32_MAX;

// Reads what buf holds (in memory or in a pipe, FUSE's splice) into one
// new block: the count read, or a negative errno. *block is the caller's
// to free.
ssize_t read_out(fuse_bufvec *buf, char **block) {
    const size_t size = std::min(fuse_buf_size(buf), APPEND_MAX);
    *block = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (*block == nullptr) return -ENOMEM;
    fuse_bufvec mem = FUSE_BUFVEC_INIT(size);
    mem.buf[0].mem = *block;
    return fuse_buf_copy(&mem, buf, static_cast<fuse_buf_copy_flags>(0));
}

// The fh of a file open to be read through the page cache; a file open
// for writing has its window's address there, any other 0.
constexpr uint64_t CACHED_READ = 1;

write_window *window_of(const fuse_file_info *fi) {
    if (fi == nullptr || fi->fh == CACHED_READ) return nullptr;
    return reinterpret_cast<write_window *>(fi->fh);
}

// The pages the kernel keeps of path, dropped: a write the server now has
// may have made the last of them (zeros past the old end) old, and no
// notice may say so (the mount's own write; the notices not flowing).
void drop_pages(const char *path) { fuse_invalidate_path(fuse_get_context()->fuse, path); }

}  // namespace

bool read_cached(const fuse_file_info *fi) { return fi != nullptr && fi->fh == CACHED_READ; }

int open_file(const char *path, fuse_file_info *fi) {
    fi->fh = 0;
    fi->direct_io = 1;
    fi->keep_cache = 0;
    mount_state *s = state();
    if ((fi->flags & O_ACCMODE) == O_RDONLY) {
        // the page cache, kept from open to open, while the notices say
        // when a file grows (bytes once written never change) and no
        // window of this mount holds writes the kernel's pages lack
        if (s->watch.flowing && windows_begin_cached(&s->windows, path)) {
            fi->fh = CACHED_READ;
            fi->direct_io = 0;
            fi->keep_cache = 1;
        }
        return 0;
    }
    write_window *w = window_open(&s->windows, &s->link, path, (fi->flags & O_APPEND) != 0);
    if (w == nullptr) return -ENOMEM;
    fi->fh = reinterpret_cast<uint64_t>(w);
    return 0;
}

int mount_write_buf(const char *path, fuse_bufvec *buf, off_t off, fuse_file_info *fi) {
    (void)path;  // the window's: the one the file was opened by
    write_window *w = window_of(fi);
    if (w == nullptr) return -EBADF;
    // with O_APPEND the end is wherever it is on the server: the kernel's
    // offset comes from a size that another user's append may outgrow
    const bool append = w->append || (fi->flags & O_APPEND) != 0;
    if (!append && (off < 0 || off >= off_t{APPEND_AT_END})) return -EPERM;
    const auto at = append ? APPEND_AT_END : static_cast<uint32_t>(off);
    char *block = nullptr;
    const ssize_t n = read_out(buf, &block);
    if (n <= 0) {
        free(block);
        return static_cast<int>(n);
    }
    const int written =
        window_write(w, at, static_cast<uint64_t>(std::max<off_t>(off, 0)), block, static_cast<size_t>(n));
    // a file that is also read through the page cache is written through
    // to the server, so that its reads need not wait for this window
    if (written <= 0 || !windows_cached(w->all, w->path)) return written;
    const int e = window_settle(w);
    drop_pages(w->path.c_str());
    return e != 0 ? e : written;
}

int mount_flush(const char *path, fuse_file_info *fi) {
    (void)path;
    write_window *w = window_of(fi);
    return w == nullptr ? 0 : window_settle(w);
}

int mount_release(const char *path, fuse_file_info *fi) {
    if (read_cached(fi)) windows_end_cached(&state()->windows, path);
    write_window *w = window_of(fi);
    if (w != nullptr) {
        // while the window is there, no open reads through the page cache
        // anew: the pages are dropped before it goes
        (void)window_settle(w);
        drop_pages(w->path.c_str());
        window_close(&state()->windows, w);
    }
    fi->fh = 0;
    return 0;  // the kernel ignores it: flush said it already
}

// Whatever the server's sync mode, what it has acknowledged is made
// durable before fsync returns, the window's pieces first: a program that
// syncs to be safe is told the truth.
int mount_fsync(const char *path, int datasync, fuse_file_info *fi) {
    (void)datasync;
    write_window *w = window_of(fi);
    const int e = w != nullptr ? window_settle(w) : 0;
    if (e != 0) return e;
    // a directory's fsync, or a file's by another handle: the file's own
    // queued writes, wherever they were written
    if (path != nullptr) windows_wait_path(&state()->windows, path);
    return ask_sync(&state()->link);
}
