// dvol_mkfile PATH: creates an empty file of the volume.
#include <cstdio>

#include "client.h"
#include "protocol.h"

int main(int argc, char *argv[]) {
    client_begin("dvol_mkfile");
    if (argc < 2)
        client_usage("dvol_mkfile: errore non e' stato passato il nome del il file da creare\n");
    client_path();
    client_built(build_path_request(&msg, 'F', argv[1]));
    client_connect();
    if (client_exchange() != '0') return 1;
    printf("dvol_mkfile: file %s created \n", argv[1]);
    return 0;
}
