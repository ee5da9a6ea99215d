/*
 * Forks a program whose standard output and error go to files in a temporary folder, while the
 * parent writes its standard input through a pipe. Because the output goes to files, the parent
 * can feed the input without also having to drain the output. It closes the pipe before the final
 * wait, then reads both files back into the result.
 */
#include "fed.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "files.h"
#include "tempdir.h"

namespace {

// A death by signal becomes 128 plus its number, as a shell reports it: SIGKILL, 9, gives 137.
int decode(int wstatus) {
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

// Writes all of data, false once the reader has gone.
bool write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

RunResult run_fed(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::string &input, size_t piece) {
    RunResult r;
    TempDir outputs;  // apart from cwd, whose names a test may compare
    const std::string out = outputs.file("out");
    const std::string err = outputs.file("err");
    int in[2];
    if (pipe(in) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        // The program must not keep in[1]: holding a write end itself, it would never see end of
        // input.
        for (int fd : {in[0], in[1], o, e})
            if (fd > 2) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // With no read end left here, a write after the program's death fails with EPIPE instead of
    // filling the pipe.
    close(in[0]);
    // a program that stops reading (a full volume) must not end the test
    void (*before)(int) = signal(SIGPIPE, SIG_IGN);
    int wstatus = 0;
    bool ended = false;
    const size_t step = piece == 0 ? input.size() : piece;
    for (size_t at = 0; at < input.size() && !ended; at += step) {
        const size_t n = std::min(step, input.size() - at);
        if (!write_all(in[1], input.data() + at, n)) break;
        // until the program has taken the whole piece, or has gone
        for (int left = 1; piece > 0 && !ended;) {
            if (ioctl(in[1], FIONREAD, &left) != 0 || left == 0) break;
            // A pid reaped here cannot be waited for again, so ended also skips the final waitpid.
            ended = waitpid(pid, &wstatus, WNOHANG) == pid;
            usleep(50);
        }
    }
    close(in[1]);
    signal(SIGPIPE, before);
    if (!ended)
        while (waitpid(pid, &wstatus, 0) < 0) {
        }
    r.status = decode(wstatus);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}
