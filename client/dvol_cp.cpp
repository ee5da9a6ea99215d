// dvol_cp SOURCE DEST: copies a file of the volume into a new file DEST
// byte for byte, zeros included, over one connection: "S" says that the
// source is a file and how long it is, before anything is made; then "F"
// makes the destination, and "G" and "A" move the bytes in pieces.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client.h"
#include "explain.h"
#include "protocol.h"
#include "shown.h"

namespace {

// the bytes of one "G" and "A": far below what the server takes in one
// body, and few round trips for a file of the volume
constexpr uint32_t PIECE = 1u << 16;

// The reply body goes before the record takes the next request, which
// would overwrite it: after "F" a sound server sends none, but one that
// came anyway must not be lost.
void release_reply() {
    free(msg.buffer);
    msg.buffer = nullptr;
}

// dati_letti becomes a copy of the reply's length bytes.
void take_piece() {
    dati_letti = static_cast<char *>(calloc(size_t(msg.length) + 1, 1));
    if (dati_letti == nullptr) client_no_memory("buffer");
    if (msg.length > 0) memcpy(dati_letti, msg.buffer, msg.length);
}

// The source's length, once "S" has said it is a file; otherwise the tool
// ends with 1, saying why (the server says nothing of a path it does not
// find).
uint32_t source_length(const char *source) {
    client_built(build_path_request(&msg, 'S', source));
    client_exchange();
    stat_reply st{};
    const bool file = parse_stat_reply(&msg, &st) == REQ_OK && (st.kinds & STAT_FILE) != 0;
    release_reply();
    if (!file) client_refused(refused_request::read, source);
    return st.length;
}

// Another client appended to the destination between two pieces: the
// copy stops, since its bytes would no longer follow one another.
[[noreturn]] void copy_overtaken(const char *dest) {
    fprintf(stderr, "dvol_cp: %s: another client appended to it during the copy\n",
            shown(dest, shown_as::line).c_str());
    exit(1);
}

const program_help HELP = {
    .name = "dvol_cp",
    .synopsis = "SOURCE DESTINATION",
    .purpose = "Copy a file of the served volume, byte for byte, into a new file of it.",
    .arguments = "  SOURCE       the file, an absolute path of the volume (/docs/notes)\n"
                 "  DESTINATION  the new file, which must not exist (/copy); it is made only\n"
                 "               once SOURCE is known to be a file\n",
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

    // the source is known to be a file before the destination is made, so
    // a refusal leaves nothing behind; its length, taken once, bounds the
    // copy, whatever the replies say later
    const uint32_t length = source_length(source);
    client_built(build_path_request(&msg, 'F', dest));
    if (client_exchange() != '0') client_refused(refused_request::make_file, dest);

    for (uint32_t at = 0; at < length;) {
        release_reply();
        const uint32_t asked = length - at < PIECE ? length - at : PIECE;
        client_built(build_range_request(&msg, source, at, int32_t(asked)));
        // a file of the volume only grows: a piece that comes short of its
        // length or past what was asked is no reply of a sound volume
        if (client_exchange() != '0') client_refused(refused_request::read, source);
        if (msg.length == 0 || msg.length > asked) return 1;
        take_piece();
        const uint32_t got = msg.length;
        release_reply();
        client_built(build_append_request(&msg, dest, at, dati_letti, got));
        free(dati_letti);
        dati_letti = nullptr;
        client_exchange();
        append_reply done{};
        // fewer bytes in than sent: the volume is full, or someone else
        // appended to the destination first
        if (parse_append_reply(&msg, &done) != REQ_OK)
            client_refused(refused_request::append, dest, got);
        if (done.appended != got) {
            release_reply();
            if (done.appended == 0 && done.end != at) copy_overtaken(dest);
            client_refused(refused_request::append, dest, got - done.appended);
        }
        at += got;
    }
    release_reply();
    printf("dvol_cp: %s written \n", dest);
    return 0;
}
