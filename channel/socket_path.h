// Where the tools and the mount look for the server's socket: in the
// folder that DVOL_DIR names, or else in the working directory, always as
// tmp/dvolsock under it (SOCKET_PATH, com_defs.h).
#pragma once

#include <string>

// The environment variable that names the server's folder.
constexpr char DVOL_DIR_VARIABLE[] = "DVOL_DIR";

// $DVOL_DIR/tmp/dvolsock when DVOL_DIR is set and not empty, otherwise
// ./tmp/dvolsock (SOCKET_PATH as it stands). here is the folder that a
// relative DVOL_DIR and the default are taken in: "." keeps them relative
// to the working directory (the tools); an absolute folder makes the path
// absolute (the mount, which leaves its working directory). The length is
// not checked: openConnection refuses a path over UNIX_PATH_MAX.
std::string socket_path(const std::string &here = ".");

// path as an absolute path, for a message that names where a process
// looked: a relative path is put under the working directory ("./" left
// out), an absolute one stays; the working directory unknown, path as it is.
std::string absolute_path(const std::string &path);
