// Loaded into the server with LD_PRELOAD by the crash tests: the process
// kills itself with SIGKILL at its Nth crash point (N taken from
// DVOL_KILL_AT); without DVOL_KILL_AT nothing changes.
//
// A crash point is a write of the image: a call of pwrite, the only way
// the server writes to it. The kill comes before the call does anything,
// so the image is left exactly as a SIGKILL between two of the volume's
// writes would leave it: everything before in the file, everything after
// lost.
#include <dlfcn.h>
#include <sys/types.h>

#include <atomic>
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

void crash_point() {
    if (kill_at() > 0 && ++points == kill_at()) raise(SIGKILL);
}

template <typename F> F next_of(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using pwrite_fn = ssize_t (*)(int, const void *, size_t, off_t);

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
