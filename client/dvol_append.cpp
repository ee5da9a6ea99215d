// dvol_append PATH TEXT: appends TEXT to the end of a file of the volume.
#include <cstdio>
#include <cstring>

#include "client.h"
#include "explain.h"
#include "protocol.h"

namespace {

const program_help HELP = {
    .name = "dvol_append",
    .synopsis = "PATH TEXT",
    .purpose = "Append TEXT to the end of a file of the served volume.",
    .arguments = "  PATH  the file, an absolute path of the volume (/docs/notes)\n"
                 "  TEXT  the bytes to append, as given\n",
    .server = client_server_help(),
    .statuses = "  0  appended\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_append");
    if (argc < 2) client_usage("dvol_append: errore non e' stato passato il nome del file\n");
    if (argc < 3)
        client_usage("dvol_append: errore non e' stato passato il testo da aggiungere al file\n");
    client_volume_path(argv[1]);
    client_path();
    client_connect();
    // The length leaves out the terminating zero, so "abc" counts as 3 bytes and an empty TEXT as
    // 0.
    client_built(build_write_request(&msg, argv[1], argv[2], uint32_t(strlen(argv[2]))));
    // The reply is received into the same msg that held the request, so the byte count for the
    // refusal is taken from argv[2] again.
    if (client_exchange() != '0')
        client_refused(refused_request::append, argv[1], uint32_t(strlen(argv[2])));
    printf("dvol_append: appended \"%s\"\n", argv[2]);
    // Returning from main runs the exit handlers just as exit does, so byebye closes the
    // connection and releases msg.buffer and path here too.
    return 0;
}
