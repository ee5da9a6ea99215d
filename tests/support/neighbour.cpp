/*
 * Forks a child that binds the socket, changes user, listens and reports with one byte over a
 * pipe. The constructor waits for that byte before changing the file's owner, so the path already
 * accepts connections when it succeeds. The child then sleeps until the destructor kills and reaps
 * it.
 */
#include "neighbour.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

// In the forked child: only calls that are safe after fork in a process
// with threads. Says 'y' on ready once it listens, then waits to be killed.
[[noreturn]] void listen_in_child(const sockaddr_un &addr, uid_t uid, int ready) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // The order matters: bind comes before privileges are dropped, and the group changes before
    // the user because setuid gives up the right to change it.
    const bool ok = fd >= 0 &&
                    bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0 &&
                    setgid(uid) == 0 && setuid(uid) == 0 && listen(fd, 4) == 0;
    const char said = ok ? 'y' : 'n';
    if (write(ready, &said, 1) != 1 || !ok) _exit(1);
    for (;;) pause();
}

}  // namespace

NeighbourSocket::NeighbourSocket(const std::string &path, uid_t uid, uid_t file_owner) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ADD_FAILURE() << "socket path too long: " << path;
        return;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int ready[2];
    if (pipe(ready) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    pid = fork();
    if (pid == 0) listen_in_child(addr, uid, ready[1]);
    // With this copy of the write end open, read would wait forever for a child that died
    // silently.
    close(ready[1]);
    char said = 0;
    const bool listening = pid > 0 && read(ready[0], &said, 1) == 1 && said == 'y';
    close(ready[0]);
    if (!listening) {
        ADD_FAILURE() << "the neighbour could not listen on " << path;
        return;
    }
    if (lchown(path.c_str(), file_owner, file_owner) != 0)
        ADD_FAILURE() << "lchown " << path << ": " << strerror(errno);
}

NeighbourSocket::~NeighbourSocket() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}
