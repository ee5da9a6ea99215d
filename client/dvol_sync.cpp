// dvol_sync: asks the server to make everything it has acknowledged
// durable, whatever its sync mode.
#include <cstdio>

#include "client.h"
#include "explain.h"
#include "protocol.h"
#include "reasons.h"

namespace {

const program_help HELP = {
    .name = "dvol_sync",
    .purpose = "Make everything the server has acknowledged durable, whatever its sync mode.",
    .server = client_server_help(),
    .statuses = "  0  everything the server has acknowledged is on the disk\n  1  otherwise\n",
};

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_sync");
    client_path();
    client_built(build_sync_request(&msg));
    client_connect();
    // its "E" carries the code, which says why
    if (client_exchange() != '0') {
        int32_t code = 0;
        if (parse_refusal(&msg, &code) != REQ_OK) code = ASK_REFUSED;
        fprintf(stderr, "dvol_sync: %s\n", sync_reason(code).c_str());
        return 1;
    }
    puts("dvol_sync: synced");
    return 0;
}
