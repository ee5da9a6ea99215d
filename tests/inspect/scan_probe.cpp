// Loaded into dvol_fsck or dvol_info with LD_PRELOAD by the tests of a
// check beside a server, to act at a chosen read of the program's scan
// (each pread is one); with none of its variables set nothing changes.
//
// DVOL_LOCK_PROBE=IMAGE, DVOL_LOCK_LOG=FILE: at the first read, tries the
// image's exclusive lock through a descriptor of its own, as a server
// starting then would, and appends "free" or "held" to FILE.
//
// DVOL_CHANGE_AT=N, DVOL_CHANGE_IMAGE=IMAGE, DVOL_CHANGE_TO=FILE: just
// before the Nth read, writes FILE's bytes over IMAGE from its start, once,
// as a server that finishes a change between two of the scan's reads.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<long> reads{0};

using pread_fn = ssize_t (*)(int, void *, size_t, off_t);
using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);

void append_to(const char *log, const char *said) {
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return;
    (void)write(out, said, strlen(said));
    close(out);
}

void try_lock() {
    const char *image = getenv("DVOL_LOCK_PROBE");
    const char *log = getenv("DVOL_LOCK_LOG");
    if (image == nullptr || log == nullptr) return;
    const int fd = open(image, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    append_to(log, taken ? "free" : "held");
}

// The whole of a small file, or "" when it cannot be read.
std::string whole(const char *path, pread_fn real_read) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    struct stat st;
    std::string bytes;
    if (fstat(fd, &st) == 0) {
        bytes.resize(size_t(st.st_size));
        if (real_read(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
    }
    close(fd);
    return bytes;
}

void change_image(pread_fn real_read) {
    const char *to = getenv("DVOL_CHANGE_TO");
    const char *image = getenv("DVOL_CHANGE_IMAGE");
    if (to == nullptr || image == nullptr) return;
    static const auto real_write = reinterpret_cast<pwrite_fn>(dlsym(RTLD_NEXT, "pwrite"));
    const std::string bytes = whole(to, real_read);
    const int fd = open(image, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)real_write(fd, bytes.data(), bytes.size(), 0);
    close(fd);
}

void at_read(pread_fn real_read) {
    const long n = ++reads;
    if (n == 1) try_lock();
    const char *at = getenv("DVOL_CHANGE_AT");
    if (at != nullptr && n == atol(at)) change_image(real_read);
}

}  // namespace

extern "C" ssize_t pread(int fd, void *data, size_t n, off_t at) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    at_read(real);
    return real(fd, data, n, at);
}

extern "C" ssize_t pread64(int fd, void *data, size_t n, off_t at) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread64"));
    at_read(real);
    return real(fd, data, n, at);
}
