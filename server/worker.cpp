// The connection worker: receives each request, has it carried out by the
// handlers (comandi.cpp) and sends the reply they left in the same record,
// until the client closes the connection.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "errore.h"
#include "server.h"
#include "tavcom.h"

namespace {

constexpr const char *MODULE = "worker";

// Every signal blocked: SIGINT and SIGTERM must reach the main thread only,
// and nothing may interrupt this worker's reads and writes. false on failure.
bool block_signals() {
    sigset_t set;
    if (sigfillset(&set) != 0) {
        errore(MODULE, __LINE__, "Server: error sigfillset", errno);
        return false;
    }
    const int masked = pthread_sigmask(SIG_SETMASK, &set, nullptr);
    if (masked != 0) {
        errore(MODULE, __LINE__, "Server: pthread_sigmask error 'sigsetmask'", masked);
        return false;
    }
    return true;
}

void serve(channel_t sk_cl) {
    message_t msg = {.type = 0, .length = 0, .buffer = nullptr};
    int recive_val = 0;
    while (recive_val != CH_CLOSED) {
        recive_val = receiveMessage(sk_cl, &msg);
        if (recive_val < 0) break;
        msg_handle(&msg);
        if (sendMessage(sk_cl, &msg) == CH_FAIL) break;
    }
    free(msg.buffer);  // a reply whose send failed
}

}  // namespace

void *thread_servernte(void *sk) {
    const channel_t sk_cl = static_cast<channel_t>(reinterpret_cast<intptr_t>(sk));
    if (block_signals()) serve(sk_cl);
    closeSocket(sk_cl);
    withdraw_connection(sk_cl);
    return nullptr;
}
