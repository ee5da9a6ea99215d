// Whether the process that answers on a socket is the server's: the socket
// file checked by channel's socket_trusted (trust.h) may have been swapped
// between the check and the connection, and the mount connects long after
// its check at start.
#pragma once

#include <string>

// Whether the process at the other end of the connected socket fd runs as
// the owner of path's folder or as root (its credentials as of its
// listen). false with the reason in *why, one line without its newline
// ("./tmp/dvolsock is served by uid N, neither the owner of ./tmp (uid M)
// nor root").
bool peer_trusted(int fd, const char *path, std::string *why);
