// dvol_read PATH OFFSET LEN: prints LEN bytes of a file of the volume from
// OFFSET on.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "client.h"
#include "explain.h"
#include "protocol.h"

namespace {

// strtol into a long, then narrowed to 32 bits: a number that fits 64 bits
// but not 32 keeps only its low 32 bits (2^32 becomes 0, 2^31 negative).
// Text after the digits is ignored. A number beyond 64 bits ends the tool
// silently; one without digits ends it with its message.
int32_t number(const char *arg, const char *range_text, const char *no_digits_text) {
    char *endptr = nullptr;
    errno = 0;
    long value = strtol(arg, &endptr, 10);
    if (errno != 0) client_fail(range_text);
    if (endptr == arg) client_usage(no_digits_text);
    return static_cast<int32_t>(value);
}

const program_help HELP = {
    .name = "dvol_read",
    .synopsis = "PATH OFFSET LENGTH",
    .purpose = "Print LENGTH bytes of a file of the served volume, from OFFSET on.",
    .arguments = "  PATH    the file, an absolute path of the volume (/docs/notes)\n"
                 "  OFFSET  the first byte, from 0\n"
                 "  LENGTH  how many bytes at most, from 1\n",
    .server = client_server_help(),
    .statuses = "  0  bytes printed\n  1  otherwise (also when nothing lies in the range)\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_read");
    if (argc < 4) client_usage("dvol_read: error too few arguments\n");
    client_volume_path(argv[1]);
    int32_t offset = number(argv[2], "No digits were found (offset)",
                            "dvol_read: No digits were found (offset)\n");
    if (offset < 0) client_usage("dvol_read: error negative offset number\n");
    int32_t len = number(argv[3], "No digits were found (len)",
                         "dvol_read: No digits were found (len)\n");
    if (len <= 0) client_usage("dvol_read: error in len number\n");
    client_path();
    client_built(build_read_request(&msg, argv[1], offset, len));
    client_connect();
    if (client_exchange() != '0') client_refused(refused_request::read, argv[1]);
    if (msg.length == 0) client_read_nothing(argv[1], offset);
    printf("dvol_read: read: %s \"%s\"\n", argv[1], msg.buffer);
    return 0;
}
