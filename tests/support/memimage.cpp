#include "memimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool touches(uint64_t pos, size_t size, uint64_t lo, uint64_t hi) {
    return lo < hi && pos < hi && pos + size > lo;
}

ssize_t mem_read(void *cookie, char *buf, size_t size) {
    MemImage *m = static_cast<MemImage *>(cookie);
    if (touches(m->pos, size, m->read_lo, m->read_hi)) {
        errno = EIO;
        return -1;
    }
    if (m->pos >= m->bytes.size()) return 0;
    const size_t n = std::min<uint64_t>(size, m->bytes.size() - m->pos);
    memcpy(buf, m->bytes.data() + m->pos, n);
    m->pos += n;
    return ssize_t(n);
}

ssize_t mem_write(void *cookie, const char *buf, size_t size) {
    MemImage *m = static_cast<MemImage *>(cookie);
    const uint64_t nth = ++m->writes;
    if (nth >= m->fail_from || touches(m->pos, size, m->write_lo, m->write_hi)) {
        errno = EIO;
        return 0;  // a cookie reports a failed write as 0, never -1
    }
    uint64_t lands = size;
    if (nth > m->cut_after) lands = 0;
    if (nth == m->cut_after && m->torn) lands = torn_length(m->pos, size);
    if (lands > 0) {
        if (m->pos + lands > m->bytes.size()) m->bytes.resize(m->pos + lands);
        memcpy(m->bytes.data() + m->pos, buf, lands);
    }
    // after the cut the writer still hears that all of it went
    m->pos += size;
    return ssize_t(size);
}

// Moves *pos as fseek asks, `end` being the stream's length; both streams
// seek alike.
int seek_in(uint64_t *pos, uint64_t end, off64_t *offset, int whence) {
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? int64_t(*pos)
                                              : int64_t(end);
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    *pos = uint64_t(base + *offset);
    *offset = off64_t(*pos);
    return 0;
}

int mem_seek(void *cookie, off64_t *offset, int whence) {
    MemImage *m = static_cast<MemImage *>(cookie);
    return seek_in(&m->pos, m->bytes.size(), offset, whence);
}

ssize_t sink_write(void *cookie, const char *, size_t size) {
    Sink *s = static_cast<Sink *>(cookie);
    s->offered += size;
    const uint64_t room = s->limit - s->accepted;
    if (room == 0) {  // a cookie reports a failed write as 0, never -1
        errno = ENOSPC;
        return 0;
    }
    const uint64_t n = std::min<uint64_t>(size, room);
    s->accepted += n;
    s->pos += n;
    s->extent = std::max(s->extent, s->pos);
    return ssize_t(n);
}

int sink_seek(void *cookie, off64_t *offset, int whence) {
    Sink *s = static_cast<Sink *>(cookie);
    return seek_in(&s->pos, s->extent, offset, whence);
}

}  // namespace

uint64_t torn_length(uint64_t pos, uint64_t size) {
    const uint64_t end = (pos + size / 2) & ~uint64_t{3};
    return end > pos ? end - pos : 0;
}

FILE *mount_mem(MemImage *mem, fat_ctrl *ctrl) {
    cookie_io_functions_t io{};
    io.read = mem_read;
    io.write = mem_write;
    io.seek = mem_seek;
    FILE *fs = fopencookie(mem, "r+", io);
    if (fs == nullptr) return nullptr;
    setvbuf(fs, nullptr, _IONBF, 0);
    if (mount_fat(fs, ctrl) != 0) {
        fclose(fs);
        return nullptr;
    }
    return fs;
}

void close_mem(FILE *fs, fat_ctrl *ctrl) {
    free(ctrl->fat_ptr);
    ctrl->fat_ptr = nullptr;
    fclose(fs);
}

FILE *open_sink(Sink *sink) {
    cookie_io_functions_t io{};
    io.write = sink_write;
    io.seek = sink_seek;
    FILE *f = fopencookie(sink, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}
