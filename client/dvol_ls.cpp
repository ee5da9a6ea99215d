// dvol_ls PATH: lists a directory of the volume.
#include <unistd.h>

#include <cstdio>

#include "client.h"
#include "explain.h"
#include "protocol.h"
#include "shown.h"

namespace {

const program_help HELP = {
    .name = "dvol_ls",
    .synopsis = "PATH",
    .purpose = "List a directory of the served volume, its names separated by tabs.",
    .arguments = "  PATH  the directory, an absolute path of the volume (/ or /docs); on a\n"
                 "        terminal, control bytes in names show as \\n, \\xHH and a backslash as \\\\\n",
    .server = client_server_help(),
    .statuses = "  0  listed\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_ls");
    if (argc < 2) client_usage("dvol_ls: errore nome cartella su cui listare mancante\n");
    client_volume_path(argv[1]);
    client_path();
    client_connect();
    client_built(build_path_request(&msg, 'L', argv[1]));
    if (client_exchange() != '0') client_refused(refused_request::list, argv[1]);
    printf("dvol_ls: listing %s\n", argv[1]);
    if (msg.buffer == nullptr) return 0;
    // a received body is always followed by a zero byte, so it prints as a
    // string; piped, as it came
    if (!isatty(STDOUT_FILENO)) {
        printf(" %s\n", msg.buffer);
        return 0;
    }
    // on a terminal, names that an older image may hold with control bytes
    // in them must not move the cursor, clear the screen or fake a line;
    // the tabs stay, they separate the names (a tab inside a stored name
    // cannot be told from them)
    printf(" %s\n", shown(msg.buffer, shown_as::listing).c_str());
    return 0;
}
