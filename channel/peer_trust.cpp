/*
 * Compares the uid the kernel reports for a connected socket's peer with the owner of the socket
 * file's folder, and answers false when either cannot be read.
 */
#include "peer_trust.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// "." for a path without a slash; "/" for one directly under the root.
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // substr(0, 0) would give an empty name, on which stat fails.
    if (slash == 0) return "/";
    // "./tmp/dvolsock" has its last slash at 5, which leaves "./tmp".
    return path.substr(0, slash);
}

}  // namespace

bool peer_trusted(int fd, const char *path, std::string *why) {
    const std::string folder = folder_of(path);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) {
        *why = folder + ": " + strerror(errno);
        return false;
    }
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        *why = std::string(path) + ": the peer cannot be told: " + strerror(errno);
        return false;
    }
    // Root passes whoever owns the folder; *why stays untouched on success.
    if (peer.uid == dir.st_uid || peer.uid == 0) return true;
    *why = std::string(path) + " is served by uid " + std::to_string(peer.uid) +
           ", neither the owner of " + folder + " (uid " + std::to_string(dir.st_uid) +
           ") nor root";
    return false;
}
