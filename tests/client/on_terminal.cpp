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

RunResult run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                          int on_terminal) {
    RunResult r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    struct termios raw;
    if (slave < 0 || tcgetattr(slave, &raw) != 0) return r;
    cfmakeraw(&raw);
    int piped[2];
    if (tcsetattr(slave, TCSANOW, &raw) != 0 || pipe(piped) != 0) return r;
    const int on_pipe = on_terminal == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        if (chdir(cwd.c_str()) != 0 || in < 0 || dup2(in, 0) < 0 ||
            dup2(slave, on_terminal) < 0 || dup2(piped[1], on_pipe) < 0)
            _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    close(slave);
    close(piped[1]);
    // the terminal to its end, then the pipe: what the tool writes to the
    // pipe must fit the pipe's buffer (64 KiB), which a few lines do
    std::string from_terminal = drain(master);
    std::string from_pipe = drain(piped[0]);
    (on_terminal == STDOUT_FILENO ? r.out : r.err) = std::move(from_terminal);
    (on_terminal == STDOUT_FILENO ? r.err : r.out) = std::move(from_pipe);
    close(master);
    close(piped[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}
