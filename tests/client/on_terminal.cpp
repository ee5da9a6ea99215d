#include "on_terminal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Everything until the end: EOF on a pipe, EIO on a terminal's master once
// the last holder of its other side has gone.
std::string drain(int fd) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) all.append(buf, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else return all;
    }
}

}  // namespace

RunResult run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd) {
    RunResult r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return r;
    cfmakeraw(&raw);
    int err[2];
    if (tcsetattr(slave, TCSANOW, &raw) != 0 || pipe(err) != 0) return r;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (chdir(cwd.c_str()) != 0 || in < 0 || dup2(in, 0) < 0 || dup2(slave, 1) < 0 ||
            dup2(err[1], 2) < 0)
            _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    close(err[1]);
    r.out = drain(master);
    r.err = drain(err[0]);
    close(master);
    close(err[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
