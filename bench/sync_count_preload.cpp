// Loaded into the server with LD_PRELOAD by the sync benchmarks: counts the
// process's fdatasync calls, the one sync the device makes (fat/device.cpp),
// and the time they took, and keeps both in the file named by
// DVOL_SYNC_COUNT. They are written before the call returns, so that a
// client that has a reply finds every sync that the reply waited for
// already counted. Without the variable nothing is counted.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex counting;              // guards the two and the file's contents
unsigned long long syncs = 0;     // fdatasync calls so far
unsigned long long nanos = 0;     // the time spent in them

int count_file() {
    static const int fd = [] {
        const char *path = getenv("DVOL_SYNC_COUNT");
        return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
                               : -1;
    }();
    return fd;
}

// one line of fixed width, rewritten in place: a reader never sees a
// shorter number with the tail of a longer one
void count_one(unsigned long long took) {
    const std::lock_guard<std::mutex> hold(counting);
    syncs++;
    nanos += took;
    const int fd = count_file();
    if (fd < 0) return;
    char line[48];
    const int n = snprintf(line, sizeof line, "%20llu %20llu\n", syncs, nanos);
    (void)pwrite(fd, line, size_t(n), 0);
}

}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    const auto start = std::chrono::steady_clock::now();
    const int r = real(fd);
    count_one(static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                             start)
            .count()));
    return r;
}
