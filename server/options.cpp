// The server's command line.
#include "options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com_defs.h"
#include "help.h"

namespace {

// the defaults that the usage shows are the record's own
const server_options DEFAULTS;
// The shift is done in 32-bit unsigned arithmetic and widened afterwards: 256 * 1048576 =
// 268435456 fits, but 4096u << 20 would wrap to 0 before it reached the 64-bit constant.
constexpr uint64_t DEFAULT_BODIES = 256u << 20;

// Joined together during static initialization, before main, so DEFAULTS has to stay defined above
// it. The numeric defaults follow the record by themselves; the mode marked as the default under
// --sync is plain text and has to be changed by hand along with server_options.
const program_help HELP = {
    .name = "server",
    .synopsis = "[--sync full|ordered|off] [--max-body BYTES] [--max-bodies BYTES] "
                "[--frame-timeout SECONDS] [--idle-timeout SECONDS] IMAGE",
    .purpose = "Serve the volume image IMAGE to the dvol tools and mounts until SIGINT or SIGTERM.",
    .arguments = "  IMAGE  a volume image made by dvol_create\n",
    .options = "  --sync MODE    full (the default): a change is acknowledged once it is\n"
               "                 durable; ordered: the image stays sound after a power cut,\n"
               "                 the last changes acknowledged may be missing; off: the\n"
               "                 page cache decides (unsafe on power loss)\n"
               "  --max-body BYTES\n"
               "                 the longest request body taken (default " +
               std::to_string(DEFAULTS.max_body) +
               ")\n"
               "  --max-bodies BYTES\n"
               "                 what the bodies being received on all connections may\n"
               "                 hold together beyond 64 KiB each; a body that finds no\n"
               "                 room closes its connection (default " +
               std::to_string(DEFAULT_BODIES) +
               ", or\n"
               "                 --max-body when that is larger)\n"
               "  --frame-timeout SECONDS\n"
               "                 how long a message may take to arrive whole from its first\n"
               "                 byte, and a reply may wait to be taken (default " +
               std::to_string(DEFAULTS.frame_timeout) +
               ")\n"
               "  --idle-timeout SECONDS\n"
               "                 how long a connection may wait between requests (default " +
               std::to_string(DEFAULTS.idle_timeout) +
               ")\n"
               "\n"
               "                 Each option also as --option=VALUE, each number a positive\n"
               "                 integer.\n",
    .server = std::string("  It listens at ") + SOCKET_PATH +
              " in the working directory, whose tmp folder must\n"
              "  exist, belong to the server's user or root, and be closed to others or\n"
              "  sticky. Once it listens it says so on standard error:\n"
              "    server: serving IMAGE (N blocks of B bytes, sync MODE) on " +
              SOCKET_PATH +
              "\n"
              "  and a start that fails says in one line which file or step failed and\n"
              "  why (server: IMAGE: cannot open: No such file or directory).\n",
    .statuses = "  1    after an orderly stop (SIGINT, SIGTERM), for a wrong option and for\n"
                "       most start-up failures\n"
                "  3    another server holds the image\n"
                "  4    another server answers on ./tmp/dvolsock\n"
                "  5    ./tmp is not a folder, belongs to neither the server's user nor root,\n"
                "       or may be written by others without its sticky bit\n"
                "  253  the image's header or FAT cannot be read, or its tree or FAT is\n"
                "       damaged (one line names the first damage; dvol_fsck --repair)\n"
                "  255  the FAT cannot be held in memory or the socket cannot be created\n"
                "       (no tmp folder, say)\n",
};

// Each sync mode and its name on the command line and in the ready line.
struct mode_name {
    sync_mode mode;
    const char *name;
};
// Read in both directions, by mode_named for parsing and by sync_mode_name for printing. A mode
// added to sync_mode needs a row here, and also its name in the help text and in the refusal that
// read_options words for --sync.
constexpr mode_name MODE_NAMES[] = {
    {SYNC_FULL, "full"}, {SYNC_ORDERED, "ordered"}, {SYNC_OFF, "off"}};

// The match is exact and case-sensitive, and *mode keeps its old value when nothing matches. name
// must not be null, since strcmp reads it.
bool mode_named(const char *name, sync_mode *mode) {
    for (const mode_name &m : MODE_NAMES)
        if (strcmp(name, m.name) == 0) {
            *mode = m.mode;
            return true;
        }
    return false;
}

// A whole number from 1 to most, digits only.
bool positive(const char *text, unsigned long long most, unsigned long long *n) {
    // strtoull by itself would skip leading blanks and accept a sign, turning "-1" into the
    // largest value, so the first character must already be a digit. This also refuses an empty
    // text and the null of a missing value.
    if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an older error left
    // there would refuse a good number.
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    // *end catches trailing text such as "10k", and errno a number too large for the type. Leading
    // zeros pass: "007" gives 7.
    if (errno != 0 || *end != '\0' || v == 0 || v > most) return false;
    *n = v;
    return true;
}

// The seconds a timeout may last: poll takes them in milliseconds, an int.
constexpr unsigned long long MOST_SECONDS = 2147483;

// An option that takes a value, as "--name VALUE" or "--name=VALUE".
struct valued {
    const char *name;
    // Points into argv, not to a copy.
    const char *value = nullptr;  // null when it is missing
};

// Whether argv[*i] is the option; *i then moves past what it used.
bool take(valued *o, int argc, char **argv, int *i) {
    const size_t n = strlen(o->name);
    const char *opt = argv[*i];
    if (strncmp(opt, o->name, n) != 0) return false;
    // The character after the name decides: "--sync=off" gives "off", "--sync=" gives an empty but
    // non-null value, and "--syncs" is not this option.
    if (opt[n] == '=') o->value = opt + n + 1;
    else if (opt[n] != '\0') return false;
    else o->value = *i + 1 < argc ? argv[++*i] : nullptr;
    // True even when the value is missing: the option was recognized, and the caller refuses the
    // null value. The separate form takes the next word whatever it is, so "--max-body --sync"
    // yields the value "--sync", which positive then refuses.
    return true;
}

// An option's value that is not one it takes: each is refused alike, with
// one line saying what it takes.
int refuse_value(const char *name, const char *what, const char *value) {
    // A null pointer must not reach %s, so a missing value is shown as ''.
    fprintf(stderr, "server: %s takes %s, not '%s'\n", name, what, value != nullptr ? value : "");
    return 1;
}

}  // namespace

uint64_t bodies_bound(const server_options &o) {
    // Zero can stand for "not given" because positive refuses a 0 on the command line. A bound
    // that was given is returned as it is, even below max_body.
    if (o.max_bodies != 0) return o.max_bodies;
    // With max_body at 67108864 the result is 268435456; with max_body at 4294967295 it is
    // 4294967295.
    return DEFAULT_BODIES > o.max_body ? DEFAULT_BODIES : o.max_body;
}

const char *sync_mode_name(sync_mode mode) {
    for (const mode_name &m : MODE_NAMES)
        if (m.mode == mode) return m.name;
    return "?";
}

void answer_help(int argc, char **argv) {
    // the usage and the version name the program as it was called: server
    // in the build folder, dvol_server where it is installed
    program_help help = HELP;
    // A caller of exec may pass no argv[0] or an empty one; the name from HELP then stays.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') {
        const char *slash = strrchr(argv[0], '/');
        help.name = slash != nullptr ? slash + 1 : argv[0];
    }
    help_answer(argc, argv, help);
}

// Options that are not given keep what *o held, and a repeated one overrides the earlier. Values
// are stored as they are read, so after a non-zero return *o may be partly changed.
int read_options(int argc, char **argv, server_options *o) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        // Ends the options, so that an image whose name begins with two dashes can be given after
        // it. The break skips the loop's own i++, hence the one here.
        if (strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        // Made anew for each word, so no value is left over from an earlier option. A take that
        // fails leaves i alone, so the next one in the chain looks at the same word.
        valued sync{"--sync"}, body{"--max-body"}, bodies{"--max-bodies"},
            frame{"--frame-timeout"}, idle{"--idle-timeout"};
        unsigned long long n = 0;
        if (take(&sync, argc, argv, &i)) {
            // The null test must come first, because mode_named compares the text at once.
            if (sync.value == nullptr || !mode_named(sync.value, &o->sync))
                return refuse_value(sync.name, "full, ordered or off", sync.value);
        } else if (take(&body, argc, argv, &i)) {
            if (!positive(body.value, UINT32_MAX, &n))
                return refuse_value(body.name, "a number of bytes from 1 to 4294967295", body.value);
            o->max_body = static_cast<uint32_t>(n);
        } else if (take(&bodies, argc, argv, &i)) {
            // Where unsigned long long has 64 bits no parsed value can exceed this limit;
            // 18446744073709551616 is refused through errno instead.
            if (!positive(bodies.value, UINT64_MAX, &n))
                return refuse_value(bodies.name, "a number of bytes from 1 to 18446744073709551615",
                                    bodies.value);
            o->max_bodies = n;
        } else if (take(&frame, argc, argv, &i)) {
            // main multiplies the seconds by 1000 in int: 2147483 gives 2147483000, which fits
            // below 2147483647, while 2147484 would overflow.
            if (!positive(frame.value, MOST_SECONDS, &n))
                return refuse_value(frame.name, "a number of seconds from 1 to 2147483", frame.value);
            o->frame_timeout = static_cast<int>(n);
        } else if (take(&idle, argc, argv, &i)) {
            if (!positive(idle.value, MOST_SECONDS, &n))
                return refuse_value(idle.name, "a number of seconds from 1 to 2147483", idle.value);
            o->idle_timeout = static_cast<int>(n);
        } else {
            fprintf(stderr, "server: unknown option '%s'\n", argv[i]);
            return 1;
        }
    }
    // Reached with no words left, also when "--" was the last one.
    if (i >= argc) {
        fputs("Server: errore non e' stato passato alcun filesystem\n", stderr);
        return 1;
    }
    o->image = argv[i];
    return 0;
}
