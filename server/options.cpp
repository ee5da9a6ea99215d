// The server's command line.
#include "options.h"

#include <cstdio>
#include <cstring>

namespace {

bool mode_named(const char *name, sync_mode *mode) {
    if (strcmp(name, "full") == 0) *mode = SYNC_FULL;
    else if (strcmp(name, "ordered") == 0) *mode = SYNC_ORDERED;
    else if (strcmp(name, "off") == 0) *mode = SYNC_OFF;
    else return false;
    return true;
}

}  // namespace

int read_options(int argc, char **argv, server_options *o) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        const char *opt = argv[i];
        if (strcmp(opt, "--") == 0) {
            i++;
            break;
        }
        if (strcmp(opt, "--sync") == 0 || strncmp(opt, "--sync=", 7) == 0) {
            const char *value = opt[6] == '=' ? opt + 7 : (i + 1 < argc ? argv[++i] : nullptr);
            if (value == nullptr || !mode_named(value, &o->sync)) {
                fprintf(stderr, "server: --sync takes full, ordered or off, not '%s'\n",
                        value != nullptr ? value : "");
                return 1;
            }
            continue;
        }
        fprintf(stderr, "server: unknown option '%s'\n", opt);
        return 1;
    }
    if (i >= argc) {
        fputs("Server: errore non e' stato passato alcun filesystem\n", stderr);
        return 1;
    }
    o->image = argv[i];
    return 0;
}
