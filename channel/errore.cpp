// The failure recorder. Its texts never reach a user; keeping the number in
// errno lets the failing operation's caller still see why it failed.
#include "errore.h"

#include <cerrno>

int errore(const char *file, int line, const char *msg, int error_no) {
    (void)file;
    (void)line;
    (void)msg;
    errno = error_no;
    return error_no;
}
