// Writes: the volume only grows, so every write is an append ("A") at the
// offset the kernel gives, or wherever the end is for O_APPEND. The data
// go to the server from the buffer the kernel's bytes came in, gathered
// with the request's fields into one send; only bytes that wait in a pipe
// (FUSE's splice) are read out once into memory first.
#include <fcntl.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"

namespace {

// The most one append carries: its count must fit the reply's int.
constexpr size_t APPEND_MAX = INT32_MAX;

bool in_pipe(const fuse_bufvec &buf) {
    for (size_t i = buf.idx; i < buf.count; i++)
        if ((buf.buf[i].flags & FUSE_BUF_IS_FD) != 0) return true;
    return false;
}

// The bytes still in buf (from idx and off on), at most APPEND_MAX of
// them, as parts pointing into its memory.
std::vector<iovec> parts_of(const fuse_bufvec &buf) {
    std::vector<iovec> parts;
    size_t left = APPEND_MAX;
    for (size_t i = buf.idx; i < buf.count && left > 0; i++) {
        const size_t skip = i == buf.idx ? buf.off : 0;
        if (buf.buf[i].size <= skip) continue;
        const size_t n = std::min(buf.buf[i].size - skip, left);
        parts.push_back({.iov_base = static_cast<char *>(buf.buf[i].mem) + skip, .iov_len = n});
        left -= n;
    }
    return parts;
}

// Reads what buf holds in a pipe (or anywhere) into one new block: the
// count read, or a negative errno. *block is the caller's to free.
ssize_t read_out(fuse_bufvec *buf, char **block) {
    const size_t size = std::min(fuse_buf_size(buf), APPEND_MAX);
    *block = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (*block == nullptr) return -ENOMEM;
    fuse_bufvec mem = FUSE_BUFVEC_INIT(size);
    mem.buf[0].mem = *block;
    return fuse_buf_copy(&mem, buf, static_cast<fuse_buf_copy_flags>(0));
}

}  // namespace

int mount_write_buf(const char *path, fuse_bufvec *buf, off_t off, fuse_file_info *fi) {
    // with O_APPEND the end is wherever it is now: the kernel's offset
    // comes from a size that another user's append may have outgrown
    const bool append = fi != nullptr && (fi->fh == FH_APPEND || (fi->flags & O_APPEND) != 0);
    if (!append && (off < 0 || off >= off_t{APPEND_AT_END})) return -EPERM;
    const auto at = append ? APPEND_AT_END : static_cast<uint32_t>(off);

    std::unique_ptr<char, decltype(&free)> held(nullptr, free);
    std::vector<iovec> parts;
    if (in_pipe(*buf)) {
        char *block = nullptr;
        const ssize_t n = read_out(buf, &block);
        held.reset(block);
        if (n < 0) return static_cast<int>(n);
        parts.push_back({.iov_base = block, .iov_len = static_cast<size_t>(n)});
    } else {
        parts = parts_of(*buf);
    }
    size_t size = 0;
    for (const iovec &p : parts) size += p.iov_len;
    if (size == 0) return 0;

    append_reply r{};
    const int e = ask_append(&state()->link, path, at, parts.data(), static_cast<int>(parts.size()), &r);
    if (e != 0) return e;
    // nothing appended: the write did not begin at the end
    if (r.appended == 0) return append ? -EIO : -EPERM;
    return static_cast<int>(r.appended);
}
