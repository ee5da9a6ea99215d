// dvol_mkdir PATH: creates a directory of the volume.
#include <cstdio>

#include "client.h"
#include "explain.h"
#include "protocol.h"

namespace {

const program_help HELP = {
    .name = "dvol_mkdir",
    .synopsis = "PATH",
    .purpose = "Make a directory of the served volume.",
    .arguments = "  PATH  the new directory, an absolute path of the volume (/docs)\n",
    .server = client_server_help(),
    .statuses = "  0  created\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    // Help is answered before the argument count is checked, so asking for it needs no PATH.
    help_answer(argc, argv, HELP);
    client_begin("dvol_mkdir");
    if (argc < 2)
        client_usage("dvol_mkdir: errore non e' stato passato alcun nome per la cartella da creare\n");
    client_volume_path(argv[1]);
    client_path();
    // 'D' asks for a directory; dvol_mkfile builds the same request with 'F'. The request is laid
    // out in the shared msg before client_connect, because client_exchange takes no argument of
    // its own.
    client_built(build_path_request(&msg, 'D', argv[1]));
    client_connect();
    if (client_exchange() != '0') client_refused(refused_request::make_dir, argv[1]);
    printf("dvol_mkdir: %s created!\n", argv[1]);
    return 0;
}
