/*
 * Builds the socket's path as plain text from the environment and the caller's folder; no file is
 * looked up, so links and ".." stay unresolved.
 */
#include "socket_path.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "com_defs.h"
#include "volume_path.h"

namespace {

// SOCKET_PATH without its "./": tmp/dvolsock, the part under any folder
const std::string UNDER_FOLDER = SOCKET_PATH + 2;

}  // namespace

std::string socket_path(const std::string &here) {
    const char *dir = getenv(DVOL_DIR_VARIABLE);
    if (dir == nullptr || dir[0] == '\0') {
        if (here == ".") return SOCKET_PATH;
        return joined(here, UNDER_FOLDER);
    }
    // An absolute DVOL_DIR overrides here; with here "/srv", "vol" gives /srv/vol/tmp/dvolsock.
    const std::string folder = dir[0] == '/' || here == "." ? dir : joined(here, dir);
    return joined(folder, UNDER_FOLDER);
}

std::string absolute_path(const std::string &path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return path;
    // One leading "./" goes, so ./a under /srv reads /srv/a.
    const std::string rest = path.rfind("./", 0) == 0 ? path.substr(2) : path;
    return joined(cwd, rest);
}
