// Preloaded into dvol_create: lstat finds nothing, as if the name appeared
// only after the formatter's check, so that what the open itself refuses
// can be seen.
#include <sys/stat.h>

#include <cerrno>

extern "C" int lstat(const char *path, struct stat *st) {
    (void)path;
    (void)st;
    errno = ENOENT;
    return -1;
}
