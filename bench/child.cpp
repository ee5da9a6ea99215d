#include "child.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>

std::string bin(const std::string &name) { return std::string(DVOL_BIN_DIR) + "/" + name; }

pid_t start_program(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &log) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int wait_program(pid_t pid) {
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
    return -1;
}

int run_program(const std::vector<std::string> &argv, const std::string &cwd,
                const std::string &log) {
    const pid_t pid = start_program(argv, cwd, log);
    return pid < 0 ? -1 : wait_program(pid);
}

pid_t start_server(const std::string &dir, const std::string &image, std::string *why) {
    const std::string sock = dir + "/tmp/dvolsock";
    const std::string log = dir + "/server.log";
    const pid_t pid = start_program({bin("server"), image}, dir, log);
    if (pid < 0) {
        *why = "cannot start " + bin("server");
        return -1;
    }
    // the socket file appears at bind; a connect before listen retries
    for (int waited_ms = 0; waited_ms < 30000; waited_ms++) {
        struct stat st;
        if (lstat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return pid;
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            std::ifstream in(log);
            std::ostringstream text;
            text << in.rdbuf();
            const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            *why = "server ended with status " + std::to_string(status) +
                   " before listening: " + text.str();
            return -1;
        }
        usleep(1000);
    }
    kill(pid, SIGKILL);
    wait_program(pid);
    *why = "server made no socket within 30 s";
    return -1;
}

bool stop_server(pid_t pid) {
    if (kill(pid, SIGTERM) != 0) return false;
    return wait_program(pid) == 1;
}
