// The server's command line.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool mode_named(const char *name, sync_mode *mode) {
    if (strcmp(name, "full") == 0) *mode = SYNC_FULL;
    else if (strcmp(name, "ordered") == 0) *mode = SYNC_ORDERED;
    else if (strcmp(name, "off") == 0) *mode = SYNC_OFF;
    else return false;
    return true;
}

// A whole number from 1 to most, digits only.
bool positive(const char *text, unsigned long long most, unsigned long long *n) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v == 0 || v > most) return false;
    *n = v;
    return true;
}

// The seconds a timeout may last: poll takes them in milliseconds, an int.
constexpr unsigned long long MOST_SECONDS = 2147483;

// An option that takes a value, as "--name VALUE" or "--name=VALUE".
struct valued {
    const char *name;
    const char *value = nullptr;  // null when it is missing
};

// Whether argv[*i] is the option; *i then moves past what it used.
bool take(valued *o, int argc, char **argv, int *i) {
    const size_t n = strlen(o->name);
    const char *opt = argv[*i];
    if (strncmp(opt, o->name, n) != 0) return false;
    if (opt[n] == '=') o->value = opt + n + 1;
    else if (opt[n] != '\0') return false;
    else o->value = *i + 1 < argc ? argv[++*i] : nullptr;
    return true;
}

// Each is refused alike: one line saying what it takes.
int refused(const char *name, const char *what, const char *value) {
    fprintf(stderr, "server: %s takes %s, not '%s'\n", name, what, value != nullptr ? value : "");
    return 1;
}

}  // namespace

int read_options(int argc, char **argv, server_options *o) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        valued sync{"--sync"}, body{"--max-body"}, frame{"--frame-timeout"},
            idle{"--idle-timeout"};
        unsigned long long n = 0;
        if (take(&sync, argc, argv, &i)) {
            if (sync.value == nullptr || !mode_named(sync.value, &o->sync))
                return refused(sync.name, "full, ordered or off", sync.value);
        } else if (take(&body, argc, argv, &i)) {
            if (!positive(body.value, UINT32_MAX, &n))
                return refused(body.name, "a number of bytes from 1 to 4294967295", body.value);
            o->max_body = static_cast<uint32_t>(n);
        } else if (take(&frame, argc, argv, &i)) {
            if (!positive(frame.value, MOST_SECONDS, &n))
                return refused(frame.name, "a number of seconds from 1 to 2147483", frame.value);
            o->frame_timeout = static_cast<int>(n);
        } else if (take(&idle, argc, argv, &i)) {
            if (!positive(idle.value, MOST_SECONDS, &n))
                return refused(idle.name, "a number of seconds from 1 to 2147483", idle.value);
            o->idle_timeout = static_cast<int>(n);
        } else {
            fprintf(stderr, "server: unknown option '%s'\n", argv[i]);
            return 1;
        }
    }
    if (i >= argc) {
        fputs("Server: errore non e' stato passato alcun filesystem\n", stderr);
        return 1;
    }
    o->image = argv[i];
    return 0;
}
