// dvol_mkfile PATH: creates an empty file of the volume.
#include <cstdio>

#include "client.h"
#include "explain.h"
#include "protocol.h"

namespace {

const program_help HELP = {
    .name = "dvol_mkfile",
    .synopsis = "PATH",
    .purpose = "Make an empty file of the served volume.",
    .arguments = "  PATH  the new file, an absolute path of the volume (/docs/notes)\n",
    .server = client_server_help(),
    .statuses = "  0  created\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_mkfile");
    // argc counts the program's name too: "dvol_mkfile /docs/notes" gives 2. Words after PATH are
    // not read below.
    if (argc < 2)
        client_usage("dvol_mkfile: errore non e' stato passato il nome del il file da creare\n");
    client_volume_path(argv[1]);
    client_path();
    client_built(build_path_request(&msg, 'F', argv[1]));
    client_connect();
    // Success is the character '0', not the number 0. Any other answer goes to client_refused,
    // with make_file telling it which kind of request was turned down and argv[1] the path
    // concerned.
    if (client_exchange() != '0') client_refused(refused_request::make_file, argv[1]);
    printf("dvol_mkfile: file %s created \n", argv[1]);
    return 0;
}
