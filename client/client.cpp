#include "client.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errore.h"
#include "socket_path.h"
#include "tavcom.h"
#include "trust.h"

message_t msg;
channel_t sk_client = -1;
char *path = nullptr;
char *dati_letti = nullptr;

namespace {

// The program's name, set once by client_begin, for the texts of the frame.
const char *tool_name = "";

// errore is given the calling tool's source name, without its folders.
const char *source_of(const std::source_location &where) {
    const char *file = where.file_name();
    const char *slash = strrchr(file, '/');
    return slash != nullptr ? slash + 1 : file;
}

// The texts handed to errore are each failure's fixed text; errore keeps
// none of them (it stores only the number, and nothing is printed). They
// are put together on the stack all the same: the failure may be that
// memory has run out, and exit does not unwind, so a text on the heap
// would be left there.
constexpr size_t TEXT_SIZE = 128;

// error_no is taken before the text is put together, which may touch errno.
[[noreturn]] void fail_with(int error_no, const char *text,
                            const std::source_location &where) {
    errore(source_of(where), int(where.line()), text, error_no);
    exit(1);
}

[[noreturn]] void say_and_exit(const char *text) {
    fprintf(stderr, "%s: %s\n", tool_name, text);
    exit(1);
}

// How long openConnection goes on trying.
constexpr unsigned WAIT_SECONDS = tavcom_wait_seconds();

constexpr char DENIED_TEXT[] =
    "permission denied: ask the server's owner to share its group, see docs/reliability.md";

// Someone at a terminal would otherwise see two silent minutes; piped, the
// tools keep standard error for failures, and the last line names the
// folder instead. The probe costs the server one empty connection, and
// only on a terminal; a socket that refuses this user is said at once.
void say_when_waiting() {
    if (!isatty(STDERR_FILENO)) return;
    bool denied = false;
    if (channelAnswers(path, &denied)) return;
    if (denied) say_and_exit(DENIED_TEXT);
    fprintf(stderr, "%s: waiting up to %u s for the server at %s\n", tool_name, WAIT_SECONDS,
            absolute_path(path).c_str());
}

}  // namespace

void byebye() {
    if (sk_client >= 0) closeConnection(sk_client);
    free(msg.buffer);
    free(dati_letti);
    free(path);
}

void client_begin(const char *tool, std::source_location where) {
    tool_name = tool;
    sk_client = -1;
    path = nullptr;
    msg.buffer = nullptr;
    dati_letti = nullptr;
    if (atexit(byebye) == 0) return;
    int error_no = errno;
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, "%s: cannot set exit function", tool);
    fail_with(error_no, text, where);
}

const char *client_tool() { return tool_name; }

std::string client_server_help() {
    return std::string("  The tool connects to ") + SOCKET_PATH +
           " in the working directory, or to\n"
           "  $" + DVOL_DIR_VARIABLE + "/tmp/dvolsock when " + DVOL_DIR_VARIABLE +
           " names the server's folder. When no\n"
           "  server answers it tries again for up to " + std::to_string(WAIT_SECONDS) +
           " s (saying so once on a\n"
           "  terminal, with the socket's path), then exits 1 naming the socket it\n"
           "  looked for; a socket that refuses this user (permission denied) is said\n"
           "  at once. Each refusal is said in one line on standard error, the path\n"
           "  and the reason, which the tool asks of the server when the refusal does\n"
           "  not carry it.\n";
}

void client_volume_path(const char *arg) {
    if (arg[0] == '/') return;
    fprintf(stderr, "%s: the path must begin with /: %s\n", tool_name, arg);
    exit(1);
}

void client_usage(const char *text) {
    fputs(text, stderr);
    exit(1);
}

void client_path(std::source_location where) {
    const std::string sock = socket_path();
    path = static_cast<char *>(calloc(sock.size() + 1, 1));
    if (path == nullptr) client_no_memory("path", where);
    memcpy(path, sock.c_str(), sock.size());
}

void client_built(int built, std::source_location where) {
    if (built != 0) client_no_memory("buffer", where);
}

void client_connect() {
    say_when_waiting();
    sk_client = openConnection(path);
    if (sk_client == CH_PATH_LONG) say_and_exit("Error Path Too Long (exceeding UNIX_PATH_MAX)");
    if (sk_client == CH_DENIED) say_and_exit(DENIED_TEXT);
    // the path's length is checked by now: at most UNIX_PATH_MAX, and its
    // absolute form at most PATH_MAX more
    char line[PATH_MAX + 2 * TEXT_SIZE];
    if (sk_client < 0) {
        snprintf(line, sizeof line,
                 "Errore nella apertura del socket di comunicazione (no server at %s)",
                 absolute_path(path).c_str());
        say_and_exit(line);
    }
    // checked once connected, since the tool waits for a server that is not
    // there yet: the file as it stands now, and the process that answered
    {
        std::string why;
        if (socket_trusted(path, &why) && peer_trusted(sk_client, path, &why)) return;
        // exit does not unwind: the text leaves the heap first
        snprintf(line, sizeof line, "%s: refused", why.c_str());
    }
    say_and_exit(line);
}

char client_exchange() {
    if (sendMessage(sk_client, &msg) < 0) exit(1);
    if (receiveMessage(sk_client, &msg) < 0) exit(1);
    return msg.type;
}

void client_no_memory(const char *what, std::source_location where) {
    int error_no = errno;
    char text[TEXT_SIZE];
    snprintf(text, sizeof text, "%s: error on allocate memory for '%s'", tool_name, what);
    fail_with(error_no, text, where);
}

void client_fail(const char *text, std::source_location where) {
    int error_no = errno;
    char line[TEXT_SIZE];
    snprintf(line, sizeof line, "%s: %s", tool_name, text);
    fail_with(error_no, line, where);
}
