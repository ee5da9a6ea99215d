// The frame that every client tool shares: its globals, the exit handler
// and the steps that every tool takes in the same way.
//
// A tool answers help first (help_answer, help.h), then calls client_begin,
// checks its arguments itself (client_volume_path for its paths), then
// client_path, and builds its request and connects in its own order. Every
// helper that fails ends the process with status 1 (through exit, so that
// byebye runs); the helpers that print write "<tool>: <text>" on standard
// error, the others only hand the failure to errore.
#pragma once

#include <source_location>
#include <string>

#include "com_defs.h"
#include "help.h"

// The one message record: the request is built in it and the reply is
// received into it. msg.buffer belongs to the tool (sendMessage releases a
// sent body and leaves it null).
extern message_t msg;
// The connection: -1 until openConnection gives its result.
extern channel_t sk_client;
// The socket path (socket_path.h), zero-terminated, once allocated.
extern char *path;
// The piece that dvol_cp is turning into an append; null in every other tool
// and outside that moment.
extern char *dati_letti;

// Closes an opened connection, then releases msg.buffer, dati_letti and path.
void byebye();

// Resets the globals and registers byebye. tool is the program's name
// ("dvol_ls"); the caller's source file name is what errore is given.
void client_begin(const char *tool,
                  std::source_location where = std::source_location::current());

// The program's name that client_begin was given ("" before it).
const char *client_tool();

// What every tool's usage says of the server (program_help's server). The
// usage is a record of static storage, which exit releases.
std::string client_server_help();

// Ends the tool with status 1, saying so, when arg, a path of the volume,
// does not begin with "/": before any connection, which would only be
// refused.
void client_volume_path(const char *arg);

// Writes text to standard error and exits 1.
[[noreturn]] void client_usage(const char *text);

// Allocates path and fills it with the socket path: under $DVOL_DIR when
// it is set, otherwise ./tmp/dvolsock.
void client_path(std::source_location where = std::source_location::current());

// Ends the tool when a request builder could not allocate the body
// (built is the builder's result).
void client_built(int built,
                  std::source_location where = std::source_location::current());

// Connects sk_client to the server, or prints the connection text (naming
// the socket's absolute path) and exits; a socket that refuses this user's
// permission is said at once, without the retries; on a terminal, first
// says once that it waits, and where, when no server answers yet;
// also exits, saying why, when the socket or the process behind it is
// neither tmp/'s owner's nor root's, or tmp/ is open to others (channel's
// trust.h).
void client_connect();

// Sends msg and receives the reply into it; a failed transfer or a connection
// closed by the server exits 1 silently. Returns the reply's type.
char client_exchange();

// Records an allocation failure of the named thing ("buffer") and exits 1.
[[noreturn]] void client_no_memory(
    const char *what, std::source_location where = std::source_location::current());

// Records a failure with the tool's own text ("<tool>: <text>") and exits 1.
[[noreturn]] void client_fail(
    const char *text, std::source_location where = std::source_location::current());
