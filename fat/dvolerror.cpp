// The error reporter: one fixed text per result code, on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat.h"

namespace {

const char *message_of(int err) {
    switch (err) {
    case ENTL: return "Error Name Too Long (exceeding MAX_LEN_NAME)\n";
    case ERFCD: return "Error Reading Fat Control Data \n";
    case ERBD: return "Error Reading Block Data \n";
    case ENSFD: return "Error No Such File or Directory \n";
    case EFDAE: return "Error File/Directory Already Exists \n";
    case ENMSD: return "Error No More Space on Device \n";
    case EWFCD: return "Error Writing Fat Control Data \n";
    case EWBD: return "Error Writing Block Data \n";
    default: return nullptr;
    }
}

}  // namespace

void dvolerror(int err) {
    // writing may change errno; the caller still needs the reason it had
    const int saved = errno;
    if (err == ESYS) {
        fprintf(stderr, "%s\n", strerror(saved));
        fprintf(stderr, "Error No: %d\n", saved);
        errno = saved;
        return;
    }
    if (const char *text = message_of(err)) fputs(text, stderr);
    errno = saved;
}
