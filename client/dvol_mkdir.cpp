// dvol_mkdir PATH: creates a directory of the volume.
#include <cstdio>

#include "client.h"
#include "protocol.h"

int main(int argc, char *argv[]) {
    client_begin("dvol_mkdir");
    if (argc < 2)
        client_usage("dvol_mkdir: errore non e' stato passato alcun nome per la cartella da creare\n");
    client_path();
    client_built(build_path_request(&msg, 'D', argv[1]));
    client_connect();
    if (client_exchange() != '0') return 1;
    printf("dvol_mkdir: %s created!\n", argv[1]);
    return 0;
}
