// The checks of the folder and the socket where the server and its clients
// meet.
#include "trust.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Others than the owner may write to the folder, and may then replace or
// remove what it holds: the sticky bit keeps each to their own files.
bool open_to_others(const struct stat &st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0;
}

std::string octal(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// lstat of path, false with *why when it fails.
bool lstat_of(const std::string &path, struct stat *st, std::string *why) {
    if (lstat(path.c_str(), st) == 0) return true;
    *why = path + ": " + strerror(errno);
    return false;
}

// The folder's checks that do not depend on who asks.
bool sound_folder(const std::string &folder, struct stat *st, std::string *why) {
    if (!lstat_of(folder, st, why)) return false;
    if (!S_ISDIR(st->st_mode)) {
        *why = folder + " is not a folder";
        return false;
    }
    if (open_to_others(*st)) {
        *why = folder + " may be written by others (mode " + octal(st->st_mode) +
               ") and has no sticky bit";
        return false;
    }
    return true;
}

// "." for a path without a slash; "/" for one directly under the root.
std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool folder_trusted(const char *folder, uid_t user, std::string *why) {
    struct stat st;
    if (!sound_folder(folder, &st, why)) return false;
    if (st.st_uid != user && st.st_uid != 0) {
        *why = std::string(folder) + " belongs to uid " + std::to_string(st.st_uid) +
               ", neither this server's user (uid " + std::to_string(user) + ") nor root";
        return false;
    }
    return true;
}

bool socket_trusted(const char *path, std::string *why) {
    const std::string folder = folder_of(path);
    struct stat dir, sock;
    if (!sound_folder(folder, &dir, why) || !lstat_of(path, &sock, why)) return false;
    if (!S_ISSOCK(sock.st_mode)) {
        *why = std::string(path) + " is not a socket";
        return false;
    }
    if (sock.st_uid != dir.st_uid && sock.st_uid != 0) {
        *why = std::string(path) + " belongs to uid " + std::to_string(sock.st_uid) +
               ", neither the owner of " + folder + " (uid " + std::to_string(dir.st_uid) +
               ") nor root";
        return false;
    }
    return true;
}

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
    if (peer.uid == dir.st_uid || peer.uid == 0) return true;
    *why = std::string(path) + " is served by uid " + std::to_string(peer.uid) +
           ", neither the owner of " + folder + " (uid " + std::to_string(dir.st_uid) +
           ") nor root";
    return false;
}
