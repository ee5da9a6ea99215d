/*
 * Puts memory under a fat_device or a FILE * so that faults can be planted beneath real volume
 * code. Both routes end in read_mem and write_mem, which count the call and apply the faults
 * before touching the bytes; the device passes an offset each time, while the stream keeps its own
 * in pos. The sink device only does arithmetic on the sizes it is offered. ctx or the cookie
 * points at the caller's record, which must outlive the device or stream.
 */
#include "memimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool touches(uint64_t pos, size_t size, uint64_t lo, uint64_t hi) {
    // Both ranges are half-open: 4 bytes at 8 touch [11, 12) but not [12, 16).
    return lo < hi && pos < hi && pos + size > lo;
}

// One read of the image, as the device and the stream make it.
ssize_t read_mem(MemImage *m, void *buf, size_t size, uint64_t at) {
    m->reads++;
    if (touches(at, size, m->read_lo, m->read_hi)) {
        errno = EIO;
        return -1;
    }
    if (at >= m->bytes.size()) return 0;
    // A read across the end comes back short: 16 bytes at 96 of a 100-byte image give 4.
    const size_t n = std::min<uint64_t>(size, m->bytes.size() - at);
    memcpy(buf, m->bytes.data() + at, n);
    return ssize_t(n);
}

// One write of the image, with the faults set.
ssize_t write_mem(MemImage *m, const void *buf, size_t size, uint64_t at) {
    // Numbered from 1, so cut_after = 0 drops every write and fail_from = 1 fails every one.
    const uint64_t nth = ++m->writes;
    if (nth >= m->fail_from || touches(at, size, m->write_lo, m->write_hi)) {
        errno = EIO;
        return -1;
    }
    uint64_t lands = size;
    if (nth > m->cut_after) lands = 0;
    if (nth == m->cut_after && m->torn) lands = torn_length(at, size);
    if (lands > 0) {
        // Only landed bytes lengthen the image; a gap before them fills with zeros.
        if (at + lands > m->bytes.size()) m->bytes.resize(at + lands);
        memcpy(m->bytes.data() + at, buf, lands);
    }
    // after the cut the writer still hears that all of it went
    return ssize_t(size);
}

MemImage *mem_of(const fat_device *dev) { return static_cast<MemImage *>(dev->ctx); }

ssize_t mem_read_at(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    return read_mem(mem_of(dev), buf, n, at);
}

ssize_t mem_write_at(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    return write_mem(mem_of(dev), buf, n, at);
}

int mem_sync(const fat_device *dev) {
    mem_of(dev)->syncs++;
    return 0;
}

ssize_t cookie_read(void *cookie, char *buf, size_t size) {
    MemImage *m = static_cast<MemImage *>(cookie);
    const ssize_t n = read_mem(m, buf, size, m->pos);
    if (n > 0) m->pos += uint64_t(n);
    return n;
}

ssize_t cookie_write(void *cookie, const char *buf, size_t size) {
    MemImage *m = static_cast<MemImage *>(cookie);
    // a cookie reports a failed write as 0, never -1
    if (write_mem(m, buf, size, m->pos) < 0) return 0;
    // Moves by the full size even when the write was torn or dropped, matching what the writer was
    // told.
    m->pos += size;
    return ssize_t(size);
}

int cookie_seek(void *cookie, off64_t *offset, int whence) {
    MemImage *m = static_cast<MemImage *>(cookie);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? int64_t(m->pos)
                                              : int64_t(m->bytes.size());
    // Only a negative position is refused, leaving pos as it was; one past the end is allowed.
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    m->pos = uint64_t(base + *offset);
    *offset = off64_t(m->pos);
    return 0;
}

Sink *sink_of(const fat_device *dev) { return static_cast<Sink *>(dev->ctx); }

ssize_t sink_read_at(const fat_device *, void *, size_t, uint64_t) {
    errno = EBADF;  // keeps nothing to read back
    return -1;
}

ssize_t sink_write_at(const fat_device *dev, const void *, size_t size, uint64_t at) {
    Sink *s = sink_of(dev);
    s->offered += size;
    const uint64_t room = s->limit - s->accepted;
    if (room == 0) {
        errno = ENOSPC;
        return -1;
    }
    // With 2 bytes of room, a write of 4 is accepted for 2 and the next one fails.
    const uint64_t n = std::min<uint64_t>(size, room);
    s->accepted += n;
    s->extent = std::max(s->extent, at + n);
    return ssize_t(n);
}

int sink_sync(const fat_device *) { return 0; }

}  // namespace

uint64_t torn_length(uint64_t pos, uint64_t size) {
    // The end is rounded, not the length: 8 bytes at 6 stop at 8, so 2 land.
    const uint64_t end = (pos + size / 2) & ~uint64_t{3};
    return end > pos ? end - pos : 0;
}

fat_device mem_device(MemImage *mem) {
    return fat_device{.read_at = mem_read_at,
                      .write_at = mem_write_at,
                      .sync = mem_sync,
                      .fd = -1,
                      .ctx = mem};
}

fat_device *mount_mem(MemImage *mem, fat_ctrl *ctrl) {
    fat_device *dev = new fat_device(mem_device(mem));
    if (mount_fat(dev, ctrl) != 0) {
        delete dev;
        return nullptr;
    }
    return dev;
}

void close_mem(fat_device *dev, fat_ctrl *ctrl) {
    fat_unmount(ctrl);
    delete dev;
}

FILE *open_mem_stream(MemImage *mem) {
    cookie_io_functions_t io{};
    io.read = cookie_read;
    io.write = cookie_write;
    io.seek = cookie_seek;
    FILE *fs = fopencookie(mem, "r+", io);
    // With buffering, stdio could merge several fwrites into one write and shift the numbers that
    // the faults count by.
    if (fs != nullptr) setvbuf(fs, nullptr, _IONBF, 0);
    return fs;
}

fat_device sink_device(Sink *sink) {
    return fat_device{.read_at = sink_read_at,
                      .write_at = sink_write_at,
                      .sync = sink_sync,
                      .fd = -1,
                      .ctx = sink};
}
