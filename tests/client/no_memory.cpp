// The allocator of the tools' memory test builds, as when memory runs out:
// the call of calloc that DVOL_FAIL_CALLOC counts (from 1) fails, and so
// does every allocation after it, calloc and operator new alike. Without
// the variable nothing fails. The builds link with --wrap=calloc, so the
// tool's, the frame's and the channel's callocs all come here.
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" void *__real_calloc(size_t n, size_t size);

namespace {
unsigned long calls = 0;
bool exhausted = false;

unsigned long failing_call() {
    const char *at = getenv("DVOL_FAIL_CALLOC");
    return at == nullptr ? 0 : strtoul(at, nullptr, 10);
}
}  // namespace

extern "C" void *__wrap_calloc(size_t n, size_t size) {
    if (!exhausted && ++calls == failing_call()) exhausted = true;
    if (exhausted) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(n, size);
}

void *operator new(size_t n) {
    void *p = exhausted ? nullptr : malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void operator delete(void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
