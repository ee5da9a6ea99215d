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
    if (touches(m->pos, size, m->write_lo, m->write_hi)) {
        errno = EIO;
        return 0;  // a cookie reports a failed write as 0
    }
    if (m->pos + size > m->bytes.size()) m->bytes.resize(m->pos + size);
    memcpy(m->bytes.data() + m->pos, buf, size);
    m->pos += size;
    return ssize_t(size);
}

int mem_seek(void *cookie, off64_t *offset, int whence) {
    MemImage *m = static_cast<MemImage *>(cookie);
    const int64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? int64_t(m->pos)
                                              : int64_t(m->bytes.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    m->pos = uint64_t(base + *offset);
    *offset = off64_t(m->pos);
    return 0;
}

}  // namespace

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
