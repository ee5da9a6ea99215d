/*
 * Runs programs by fork and execv in two ways. run collects both outputs through pipes and returns
 * when the program has ended; start sends them to files and returns at once with a Child to
 * signal, poll or wait for. Reaping a Child sets its pid to -1, so later calls cannot reach a
 * process that was given the same number.
 */
#include "program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

std::string bin(const std::string &name) { return std::string(DVOL_BIN_DIR) + "/" + name; }

namespace {

// An exit with 3 gives 3, and death by SIGKILL, signal 9, gives 137.
int decode(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

[[noreturn]] void exec_in(const std::vector<std::string> &argv, const std::string &cwd) {
    // Comes before execv, so a relative program path is looked up from cwd. _exit skips the exit
    // handlers and stdio buffers inherited from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

void drain(int out_fd, int err_fd, std::string &out, std::string &err) {
    struct pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    // Both pipes are served together: waiting on one alone could block forever while the program
    // is stuck filling the other.
    while (open_fds > 0) {
        if (poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; i++) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, size_t(n));
                continue;
            }
            close(p[i].fd);
            // poll skips negative descriptors, so a finished pipe can keep its place in the array.
            p[i].fd = -1;
            open_fds--;
        }
    }
}

}  // namespace

RunResult run(const std::vector<std::string> &argv, const std::string &cwd) {
    RunResult r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // only 1 and 2 lead to the pipes: a program that leaves a process
        // behind (dvol_mount going to the background) must not keep run()
        // waiting for the pipes' end
        for (int fd : {out_pipe[1], err_pipe[1], devnull})
            if (fd > 2) close(fd);
        exec_in(argv, cwd);
    }
    // While the parent holds a write end, drain would never see end of file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Must come before waitpid, because a program blocked on a full pipe never ends.
    drain(out_pipe[0], err_pipe[0], r.out, r.err);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    r.status = decode(wstatus);
    return r;
}

Child start(const std::vector<std::string> &argv, const std::string &cwd,
            const std::string &tag) {
    Child c;
    c.out_file = cwd + "/" + tag + ".out";
    c.err_file = cwd + "/" + tag + ".err";
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // a test killed by its TIMEOUT takes its servers with it
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        int out = open(c.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(c.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_in(argv, cwd);
    }
    c.pid = pid;
    return c;
}

void signal_child(const Child &c, int sig) {
    if (c.pid > 0) kill(c.pid, sig);
}

int wait_child(Child &c) {
    if (c.pid <= 0) return -1;
    int wstatus = 0;
    while (waitpid(c.pid, &wstatus, 0) < 0) {
    }
    c.pid = -1;
    return decode(wstatus);
}

bool child_ended(Child &c, int *status) {
    // A child already reaped or never started counts as ended, and status is left untouched.
    if (c.pid <= 0) return true;
    int wstatus = 0;
    if (waitpid(c.pid, &wstatus, WNOHANG) != c.pid) return false;
    c.pid = -1;
    *status = decode(wstatus);
    return true;
}

// Waits without a time limit, and promises only that the path exists, not that its content is
// complete.
void wait_for_file(const std::string &path) {
    struct stat st;
    while (lstat(path.c_str(), &st) != 0) usleep(2000);
}
