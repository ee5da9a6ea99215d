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

write_window *window_of(const fuse_file_info *fi) {
    return fi == nullptr ? nullptr : reinterpret_cast<write_window *>(fi->fh);
}

}  // namespace

int window_attach(const char *path, fuse_file_info *fi) {
    fi->fh = 0;
    if ((fi->flags & O_ACCMODE) == O_RDONLY) return 0;
    mount_state *s = state();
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
    return window_write(w, at, static_cast<uint64_t>(std::max<off_t>(off, 0)), block, static_cast<size_t>(n));
}

int mount_flush(const char *path, fuse_file_info *fi) {
    (void)path;
    write_window *w = window_of(fi);
    return w == nullptr ? 0 : window_settle(w);
}

int mount_release(const char *path, fuse_file_info *fi) {
    (void)path;
    write_window *w = window_of(fi);
    if (w != nullptr) window_close(&state()->windows, w);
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
