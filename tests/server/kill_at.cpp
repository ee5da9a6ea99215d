// Loaded into the server with LD_PRELOAD by the crash and sync tests; with
// none of its variables set nothing changes.
//
// DVOL_KILL_AT=N: the process kills itself with SIGKILL at its Nth crash
// point. A crash point is a write of the image: a call of pwrite, the only
// way the server writes to it. The kill comes before the call does
// anything, so the image is left exactly as a SIGKILL between two of the
// volume's writes would leave it: everything before in the file,
// everything after lost.
//
// DVOL_CALL_LOG=FILE: every pwrite ("w") and fdatasync ("s") is appended to
// FILE as one letter, in the order made, so that a test sees the barriers.
//
// DVOL_SYNC_FAILS=1: every fdatasync fails with EIO.
//
// DVOL_READS_FAIL_FROM=OFFSET: every pread that would reach the file's
// byte at OFFSET or past it fails with EIO, reading nothing.
//
// DVOL_FLOCK_FAILS=1: every flock fails with ENOLCK; DVOL_PIPE_FAILS=1:
// every pipe2 fails with EMFILE (start-up steps that fail on no fault of
// the user's).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

std::atomic<long> points{0};

long kill_at() {
    static const long at = [] {
        const char *v = getenv("DVOL_KILL_AT");
        return v != nullptr ? atol(v) : 0L;
    }();
    return at;
}

template <typename F> F next_of(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);
using pread_fn = ssize_t (*)(int, void *, size_t, off_t);

// Whether a read of n bytes at at reaches DVOL_READS_FAIL_FROM (errno set).
bool read_fails(size_t n, off_t at) {
    static const long long from = [] {
        const char *v = getenv("DVOL_READS_FAIL_FROM");
        return v != nullptr ? atoll(v) : -1LL;
    }();
    if (from < 0 || n == 0 || at + static_cast<long long>(n) <= from) return false;
    errno = EIO;
    return true;
}
using write_fn = ssize_t (*)(int, const void *, size_t);

void log_call(char what) {
    static const int fd = [] {
        const char *path = getenv("DVOL_CALL_LOG");
        return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    }();
    if (fd < 0) return;
    static const auto real_write = next_of<write_fn>("write");
    (void)real_write(fd, &what, 1);
}

void crash_point() {
    log_call('w');
    if (kill_at() > 0 && ++points == kill_at()) raise(SIGKILL);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void *data, size_t n, off_t at) {
    static const auto real = next_of<pwrite_fn>("pwrite");
    crash_point();
    return real(fd, data, n, at);
}

extern "C" ssize_t pwrite64(int fd, const void *data, size_t n, off_t at) {
    static const auto real = next_of<pwrite_fn>("pwrite64");
    crash_point();
    return real(fd, data, n, at);
}

extern "C" ssize_t pread(int fd, void *data, size_t n, off_t at) {
    static const auto real = next_of<pread_fn>("pread");
    if (read_fails(n, at)) return -1;
    return real(fd, data, n, at);
}

extern "C" ssize_t pread64(int fd, void *data, size_t n, off_t at) {
    static const auto real = next_of<pread_fn>("pread64");
    if (read_fails(n, at)) return -1;
    return real(fd, data, n, at);
}

extern "C" int fdatasync(int fd) {
    static const auto real = next_of<int (*)(int)>("fdatasync");
    log_call('s');
    if (getenv("DVOL_SYNC_FAILS") != nullptr) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

extern "C" int flock(int fd, int operation) {
    static const auto real = next_of<int (*)(int, int)>("flock");
    if (getenv("DVOL_FLOCK_FAILS") != nullptr) {
        errno = ENOLCK;
        return -1;
    }
    return real(fd, operation);
}

extern "C" int pipe2(int ends[2], int flags) {
    static const auto real = next_of<int (*)(int *, int)>("pipe2");
    if (getenv("DVOL_PIPE_FAILS") != nullptr) {
        errno = EMFILE;
        return -1;
    }
    return real(ends, flags);
}
