// Loaded into the server with LD_PRELOAD by the crash tests: the process
// kills itself with SIGKILL at its Nth crash point (N taken from
// DVOL_KILL_AT); without DVOL_KILL_AT nothing changes.
//
// A crash point is a call of fseek or fflush that comes after an fwrite:
// the call at which the stream hands what it buffered on to the file. The
// kill comes before the call does anything, so the image is left exactly as
// a SIGKILL between two of the volume's writes would leave it: everything
// before in the file, everything after lost. Calls with nothing written
// since the last such point leave the file as it was and are not counted.
#include <dlfcn.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<long> points{0};
std::atomic<bool> written{false};  // an fwrite since the last crash point

long kill_at() {
    static const long at = [] {
        const char *v = getenv("DVOL_KILL_AT");
        return v != nullptr ? atol(v) : 0L;
    }();
    return at;
}

void crash_point() {
    if (kill_at() > 0 && written.exchange(false) && ++points == kill_at()) raise(SIGKILL);
}

template <typename F> F next_of(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" size_t fwrite(const void *data, size_t size, size_t n, FILE *stream) {
    static const auto real = next_of<size_t (*)(const void *, size_t, size_t, FILE *)>("fwrite");
    written = true;
    return real(data, size, n, stream);
}

extern "C" int fseek(FILE *stream, long offset, int whence) {
    static const auto real = next_of<int (*)(FILE *, long, int)>("fseek");
    crash_point();
    return real(stream, offset, whence);
}

extern "C" int fflush(FILE *stream) {
    static const auto real = next_of<int (*)(FILE *)>("fflush");
    crash_point();
    return real(stream);
}
