// The descriptor's backing of the device, and moving a whole piece through
// one.
#include "device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// pread and pwrite may move less than asked (a signal, a pipe-like file):
// the rest is asked for again until the image ends or a call fails.
template <typename Move>
ssize_t whole(size_t n, Move move) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = move(done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? ssize_t(done) : -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

ssize_t fd_read_at(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    return whole(n, [&](size_t done) {
        return pread(dev->fd, static_cast<char *>(buf) + done, n - done, off_t(at + done));
    });
}

ssize_t fd_write_at(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    return whole(n, [&](size_t done) {
        return pwrite(dev->fd, static_cast<const char *>(buf) + done, n - done,
                      off_t(at + done));
    });
}

int fd_sync(const fat_device *dev) {
    while (fdatasync(dev->fd) != 0)
        if (errno != EINTR) return -1;
    return 0;
}

}  // namespace

fat_device fat_device_fd(int fd) {
    return fat_device{.read_at = fd_read_at,
                      .write_at = fd_write_at,
                      .sync = fd_sync,
                      .fd = fd,
                      .ctx = nullptr};
}

int fat_image_open(const char *path) { return open(path, O_RDWR | O_CLOEXEC); }

bool device_read(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    return dev->read_at(dev, buf, n, at) == ssize_t(n);
}

bool device_write(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    return dev->write_at(dev, buf, n, at) == ssize_t(n);
}

bool device_sync(const fat_device *dev) { return dev->sync(dev) == 0; }
