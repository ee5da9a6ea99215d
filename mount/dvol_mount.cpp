// dvol_mount [-f] [-o FUSE_OPTIONS] MOUNTPOINT: the volume served from
// ./tmp/dvolsock as a file system, until fusermount3 -u (or umount) ends it.
//
// Like the tools it finds the server through the socket file of the folder
// it is started in; the path is made absolute first, since going to the
// background moves the process to /.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dvol_mount.h"
#include "trust.h"

namespace {

struct mount_options {
    int quiet;
};

const fuse_opt option_spec[] = {
    {"quiet", offsetof(mount_options, quiet), 1},
    FUSE_OPT_END,
};

}  // namespace

int main(int argc, char *argv[]) {
    // the state lives as long as the process: the calls use it to the end
    static mount_state s;
    fuse_args args = FUSE_ARGS_INIT(argc, argv);
    // the arguments FUSE copied are released on every way out
    std::unique_ptr<fuse_args, decltype(&fuse_opt_free_args)> held(&args, fuse_opt_free_args);
    mount_options opts{};
    if (fuse_opt_parse(&args, &opts, option_spec, nullptr) != 0) return 1;
    s.quiet = opts.quiet != 0;

    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        fprintf(stderr, "dvol_mount: cannot tell the current folder: %s\n", strerror(errno));
        return 1;
    }
    const std::string sock = socket_path_in(cwd);
    if (!link_init(&s.link, sock.c_str())) {
        fprintf(stderr, "dvol_mount: the socket path %s is longer than %u characters\n",
                sock.c_str(), UNIX_PATH_MAX);
        return 1;
    }
    // a socket that a neighbour put in the server's place is refused at
    // once; none may be there yet (the server comes later), and each
    // connection checks who answers (dvol_mount_link)
    struct stat st;
    const bool absent = lstat(sock.c_str(), &st) != 0 && errno == ENOENT;
    if (std::string why; !absent && !socket_trusted(sock.c_str(), &why)) {
        fprintf(stderr, "dvol_mount: %s: refused\n", why.c_str());
        return 1;
    }
    s.uid = getuid();
    s.gid = getgid();
    clock_gettime(CLOCK_REALTIME, &s.when);

    // bodies of a megabyte come and go with every read and write: from the
    // heap, kept, rather than mapped and unmapped each time
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // a server that has gone must not end the mount with SIGPIPE
    signal(SIGPIPE, SIG_IGN);
    // df and mount show it as dvol; a later -o fsname= still wins
    fuse_opt_insert_arg(&args, 1, "-ofsname=dvol,subtype=dvol");
    return fuse_main(args.argc, args.argv, mount_operations(), &s);
}
