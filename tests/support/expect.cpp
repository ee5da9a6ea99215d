#include "expect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace {

void put_le32(std::string &img, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) img[at + i] = char((v >> (8 * i)) & 0xFF);
}

void put_root_entry(std::string &img, size_t at, const std::string &name) {
    img[at] = 1;                           // used
    img.replace(at + 1, name.size(), name);  // name, zero-padded
    img[at + 10] = 3;                      // a directory
    put_le32(img, at + 12, 0);             // the root's own block
    put_le32(img, at + 16, 40);            // two entries
}

}  // namespace

std::string expected_image(int block_size, uint32_t num_block) {
    const size_t blk_base = 12 + 4 * size_t{num_block};
    std::string img(blk_base + size_t{num_block} * size_t(block_size), '\0');
    img[0] = 'F';
    put_le32(img, 4, uint32_t(block_size));
    put_le32(img, 8, num_block);
    put_le32(img, 12, 0xFFFFFFFF);
    put_root_entry(img, blk_base, ".");
    put_root_entry(img, blk_base + 20, "..");
    return img;
}

size_t first_difference(const std::string &a, const std::string &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? std::string::npos : n;
}

std::string stderr_of(const std::function<void()> &f) {
    FILE *tmp = tmpfile();
    if (tmp == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(tmp), 2);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}

namespace {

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
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(s->pos) : int64_t(s->extent);
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    s->pos = uint64_t(base + *offset);
    *offset = off64_t(s->pos);
    return 0;
}

}  // namespace

FILE *open_sink(Sink *sink) {
    cookie_io_functions_t io{};
    io.write = sink_write;
    io.seek = sink_seek;
    FILE *f = fopencookie(sink, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);
    return f;
}
