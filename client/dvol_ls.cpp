// dvol_ls PATH: lists a directory of the volume.
#include <cstdio>

#include "client.h"
#include "protocol.h"

int main(int argc, char *argv[]) {
    client_begin("dvol_ls");
    if (argc < 2) client_usage("dvol_ls: errore nome cartella su cui listare mancante\n");
    client_path();
    client_connect();
    client_built(build_path_request(&msg, 'L', argv[1]));
    if (client_exchange() != '0') return 1;
    printf("dvol_ls: listing %s\n", argv[1]);
    // a received body is always followed by a zero byte, so it prints as a string
    if (msg.buffer != nullptr) printf(" %s\n", msg.buffer);
    return 0;
}
