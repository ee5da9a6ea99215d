// Loaded into dvol_fsck or dvol_info with LD_PRELOAD by the tests of a
// check beside a server: at the program's first pread, while its scan
// reads the image, it asks whether a server could take the image's
// exclusive lock then, and appends "free" or "held" to a log.
//
// DVOL_LOCK_PROBE=IMAGE: the image to try (through a descriptor of its own).
// DVOL_LOCK_LOG=FILE: where the answer goes.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> probed{false};

void probe() {
    if (probed.exchange(true)) return;
    const char *image = getenv("DVOL_LOCK_PROBE");
    const char *log = getenv("DVOL_LOCK_LOG");
    if (image == nullptr || log == nullptr) return;
    const int fd = open(image, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const bool taken = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return;
    const char *said = taken ? "free" : "held";
    (void)write(out, said, strlen(said));
    close(out);
}

using pread_fn = ssize_t (*)(int, void *, size_t, off_t);

}  // namespace

extern "C" ssize_t pread(int fd, void *data, size_t n, off_t at) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    probe();
    return real(fd, data, n, at);
}

extern "C" ssize_t pread64(int fd, void *data, size_t n, off_t at) {
    static const auto real = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread64"));
    probe();
    return real(fd, data, n, at);
}
