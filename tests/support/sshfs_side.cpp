// sshfs -o passive on one end of a socketpair, sftp-server on the other.
#include "sshfs_side.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "program.h"

namespace {

constexpr const char *SFTP_SERVER = "/usr/lib/openssh/sftp-server";
constexpr const char *SSHFS = "/usr/bin/sshfs";

bool is_mount_point(const std::string &path) {
    struct stat here, parent;
    return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// A child whose standard input and output are fd, its errors in err; it
// dies with the benchmark, so a run stopped by hand leaves neither behind.
pid_t start_on(int fd, int other, const std::vector<std::string> &argv, const std::string &err) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (e < 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    close(other);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// Waits up to ms for pid; true when it ended.
bool reaped(pid_t pid, int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        usleep(10000);
    }
    return false;
}

bool end_child(pid_t *pid) {
    if (*pid <= 0) return true;
    const bool clean = reaped(*pid, 5000);
    if (!clean) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
    return clean;
}

}  // namespace

std::string sshfs_mount(sshfs_side *s, const std::string &served, const std::string &dir) {
    if (access(SSHFS, X_OK) != 0) return "sshfs skipped: /usr/bin/sshfs is missing (apt-get install sshfs)";
    if (access(SFTP_SERVER, X_OK) != 0)
        return "sshfs skipped: /usr/lib/openssh/sftp-server is missing (apt-get install openssh-sftp-server)";
    s->point = dir + "/sshfs";
    s->remote = served;
    if ((mkdir(s->point.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir(s->remote.c_str(), 0755) != 0 && errno != EEXIST))
        return "sshfs skipped: cannot make its folders";
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return "sshfs skipped: no socketpair";
    s->sftp = start_on(sv[0], sv[1], {SFTP_SERVER}, dir + "/sftp.err");
    s->sshfs = start_on(sv[1], sv[0], {SSHFS, "-f", "-o", "passive", "localhost:" + s->remote, s->point},
                        dir + "/sshfs.err");
    close(sv[0]);
    close(sv[1]);
    for (int waited = 0; waited < 30000; waited += 2) {
        if (is_mount_point(s->point)) return "";
        if (waitpid(s->sshfs, nullptr, WNOHANG) == s->sshfs) break;
        usleep(2000);
    }
    if (s->sshfs > 0) kill(s->sshfs, SIGKILL);  // our own child, by its pid
    sshfs_unmount(s);
    return "sshfs skipped: the mount was not made (" + dir + "/sshfs.err)";
}

bool sshfs_unmount(sshfs_side *s) {
    bool clean = true;
    if (is_mount_point(s->point) && run({"/usr/bin/fusermount3", "-u", s->point}, "/").status != 0) {
        clean = false;
        run({"/usr/bin/fusermount3", "-u", "-z", s->point}, "/");
    }
    clean = end_child(&s->sshfs) && clean;
    // its input closed, sftp-server ends by itself
    return end_child(&s->sftp) && clean;
}
