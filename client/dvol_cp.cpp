// dvol_cp SOURCE DEST: copies a file of the volume into a new file DEST,
// in pieces of 128 bytes over one connection.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "protocol.h"

namespace {

constexpr int32_t PIECE = 128;

// dati_letti becomes a copy of the read reply's body with its zero byte; a
// reply without a body is an empty piece.
void take_piece() {
    dati_letti = static_cast<char *>(calloc(size_t(msg.length) + 1, 1));
    if (dati_letti == nullptr) client_no_memory("buffer");
    if (msg.buffer != nullptr) memcpy(dati_letti, msg.buffer, size_t(msg.length) + 1);
}

// The reply body goes before the record takes the next request, which
// would overwrite it: after "F" and "W" a sound server sends none, but one
// that came anyway must not be lost.
void release_reply() {
    free(msg.buffer);
    msg.buffer = nullptr;
}

const program_help HELP = {
    .name = "dvol_cp",
    .synopsis = "SOURCE DESTINATION",
    .purpose = "Copy a file of the served volume into a new file of it.",
    .arguments = "  SOURCE       the file, an absolute path of the volume (/docs/notes)\n"
                 "  DESTINATION  the new file, which must not exist (/copy)\n",
    .server = client_server_help(),
    .statuses = "  0  copied\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_cp");
    if (argc < 3)
        client_usage("dvol_cp: errore argomenti insufficenti\n./dvol_cp file_src file_dest\n");
    client_volume_path(argv[1]);
    client_volume_path(argv[2]);
    const char *source = argv[1];
    const char *dest = argv[2];
    client_path();
    client_connect();

    // the destination is created before the source is read, so a missing
    // source still leaves an empty destination behind
    client_built(build_path_request(&msg, 'F', dest));
    if (client_exchange() != '0') return 1;

    for (int32_t offset = 0;; offset += PIECE) {
        release_reply();
        client_built(build_read_request(&msg, source, offset, PIECE));
        if (client_exchange() != '0') return 1;
        take_piece();
        uint32_t got = msg.length;
        release_reply();
        client_built(build_write_request(&msg, dest, dati_letti, got));
        // pieces are text: one holding a zero byte counts up to it, and ends
        // the copy as a short piece does
        size_t letti = strlen(dati_letti);
        free(dati_letti);
        dati_letti = nullptr;
        if (client_exchange() != '0') return 1;
        if (letti < size_t(PIECE)) break;
    }
    printf("dvol_cp: %s written \n", dest);
    return 0;
}
