// Whether the folder where the server and its clients meet, and the socket
// in it, may be trusted: only whoever keeps the folder (or root) may put a
// socket there, so that a client never speaks to a stranger's server and a
// server never serves through a socket that someone else may replace.
#pragma once

#include <sys/types.h>

#include <string>

// Whether folder (lstat: a link is not a folder) is a folder that belongs
// to user or root, and that nobody else may write to unless its sticky bit
// is set. false with *why, one line without its newline.
bool folder_trusted(const char *folder, uid_t user, std::string *why);

// Whether the file at path (lstat) is a socket that belongs to the owner of
// its folder or to root, in a folder that nobody else may write to unless
// its sticky bit is set. false with *why, one line without its newline.
bool socket_trusted(const char *path, std::string *why);

// The socket file checked by socket_trusted may have been swapped between
// the check and the connection, and the mount connects long after its
// check at start: the peer itself is checked on each connection too.
// Whether the process at the other end of the connected socket fd runs as
// the owner of path's folder or as root (its credentials as of its
// listen). false with the reason in *why, one line without its newline
// ("./tmp/dvolsock is served by uid N, neither the owner of ./tmp (uid M)
// nor root").
bool peer_trusted(int fd, const char *path, std::string *why);
