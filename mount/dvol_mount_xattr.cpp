// Extended attributes: the volume keeps none, so the mount answers by
// itself, at once, rather than costing a request (ls, cp and the security
// modules ask for them on every file).
#include <cerrno>

#include "dvol_mount_calls.h"

int mount_getxattr(const char *path, const char *name, char *value, size_t size) {
    (void)path;
    (void)name;
    (void)value;
    (void)size;
    return -ENODATA;
}

int mount_listxattr(const char *path, char *list, size_t size) {
    (void)path;
    (void)list;
    (void)size;
    return 0;  // no names
}
