// dvol_mount [-f] [-o FUSE_OPTIONS] MOUNTPOINT: the volume served from
// ./tmp/dvolsock as a file system, until fusermount3 -u (or umount) ends it.
//
// Like the tools it finds the server through the socket file of the folder
// it is started in; the path is made absolute first, since going to the
// background moves the process to /. No server there at start ends it at
// once, as a mount point that is not a reachable directory does.
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dvol_mount.h"
#include "dvol_mount_ask.h"
#include "dvol_mount_run.h"
#include "help.h"
#include "shown.h"
#include "socket_path.h"
#include "trust.h"

// after dvol_mount.h, which chooses FUSE's version
#include <fuse_lowlevel.h>

namespace {

struct mount_options {
    int quiet;
};

const fuse_opt option_spec[] = {
    {"quiet", offsetof(mount_options, quiet), 1},
    FUSE_OPT_END,
};

// Its own status: none of FUSE's (1 to 7) says that nobody serves.
constexpr int NO_SERVER = 8;

// FUSE's own options follow the mount's: those of its command line, whose
// defaults are the mount's too (its file-system options' are not).
void print_fuse_options() {
    puts("\nFUSE options:");
    fuse_cmdline_help();
}

const program_help HELP = {
    .name = "dvol_mount",
    .synopsis = "[-f] [-o OPTIONS] MOUNTPOINT",
    .purpose = "Show the served volume as a file system (FUSE) until fusermount3 -u ends it.",
    .arguments = "  MOUNTPOINT  the directory to mount on\n",
    .options = "  -f             stay in the foreground; by default the mount goes to the\n"
               "                 background once it is in place\n"
               "  -o quiet       chmod and chown succeed and change nothing, as on FAT mounts\n"
               "  -o uid=N       the owner shown (default: the user who mounts)\n"
               "  -o gid=N       the group shown (default: that user's group)\n"
               "  -o umask=M     the modes shown are 0777 less the octal mask M (default:\n"
               "                 files 0644, directories 0755)\n"
               "  -o fmask=M     the same for files alone, over umask\n"
               "  -o dmask=M     the same for directories alone, over umask\n"
               "  -o OPTION      any other goes on to FUSE (-o ro, say), but for those that\n"
               "                 set what the kernel keeps, which are refused (status 3)\n",
    .server = std::string("  The mount connects to ") + SOCKET_PATH +
              " in the working directory, or under the\n"
              "  folder that DVOL_DIR names ($DVOL_DIR/tmp/dvolsock), made absolute at\n"
              "  start. When no server answers there at start it stops at once; a\n"
              "  server that goes later makes each call fail with EIO until one is back.\n"
              "  Other mounts and the tools may share the server: the mount watches it on a\n"
              "  connection of its own, and the kernel keeps names and attributes for\n"
              "  minutes while the server tells of every change; while it does not (no\n"
              "  watch yet, an overflow, the server away) the kernel keeps nothing. Either\n"
              "  way sizes, names and contents show their changes at once.\n",
    .statuses = "  0  mounted (with -f: once unmounted again, or ended by SIGINT, SIGTERM or\n"
                "     SIGHUP, which unmount it)\n"
                "  1  socket path too long, a socket that is not the server's, or arguments\n"
                "     unreadable\n"
                "  2  no mount point\n"
                "  3  an unknown option, a bad value of -o uid=, gid= or a mask, or an\n"
                "     option that sets what the kernel keeps (attr_timeout=, entry_timeout=,\n"
                "     negative_timeout=, ac_attr_timeout=, kernel_cache, auto_cache,\n"
                "     noauto_cache, writeback_cache): the mount settles that itself\n"
                "  4  the mount failed: a mount point that is missing or not a directory\n"
                "     (said in one line), or one that FUSE or the kernel refused\n"
                "  8  no server answers at ./tmp/dvolsock\n",
    .more = print_fuse_options,
};

// FUSE's mount point, the first argument that is not an option: taken
// aside, and "/" put in its place, a directory that FUSE's own parse always
// resolves (it stops at a mount point it cannot resolve, before it has
// read the rest of the line).
struct point_taken {
    std::string point;
    bool found = false;
};

int take_point(void *data, const char *arg, int key, fuse_args *outargs) {
    auto *taken = static_cast<point_taken *>(data);
    if (key != FUSE_OPT_KEY_NONOPT || taken->found) return 1;
    taken->point = arg;
    taken->found = true;
    return fuse_opt_add_arg(outargs, "/") == 0 ? 0 : -1;
}

// A mount point is a directory that can be reached: anything else is a
// failed mount, said in one line before the server is asked. (The kernel
// mounts over a file too, with a root of the file's kind, which then
// answers every call with EIO.)
void check_mount_point(const std::string &point) {
    struct stat st;
    const int e = stat(point.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (e == 0) return;
    fprintf(stderr, "dvol_mount: cannot mount on %s: %s\n",
            shown(point, shown_as::line).c_str(), strerror(e));
    exit(MOUNT_FAILED);
}

// FUSE takes its options anywhere on the line, -h and -V among them: they
// are answered here wherever they stand, whatever the mount point, before
// anything is asked of the server; a line FUSE cannot read ends the mount
// with FUSE's message and status, as fuse_main would. Then whether a mount
// point was given, and a mount point that is no directory ends the mount.
bool mount_point_given(const fuse_args &args) {
    fuse_args copy = FUSE_ARGS_INIT(0, nullptr);
    std::unique_ptr<fuse_args, decltype(&fuse_opt_free_args)> held(&copy, fuse_opt_free_args);
    for (int i = 0; i < args.argc; i++)
        if (fuse_opt_add_arg(&copy, args.argv[i]) != 0) exit(1);
    point_taken taken;
    if (fuse_opt_parse(&copy, &taken, nullptr, take_point) != 0) exit(1);
    fuse_cmdline_opts opts{};
    if (fuse_parse_cmdline(&copy, &opts) != 0) exit(1);
    free(opts.mountpoint);
    if (opts.show_help) help_give(HELP_USAGE, HELP);
    if (opts.show_version) help_give(HELP_VERSION, HELP);
    if (taken.found) check_mount_point(taken.point);
    return taken.found;
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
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
    const std::string sock = socket_path(cwd);
    if (!link_init(&s.link, sock.c_str())) {
        fprintf(stderr, "dvol_mount: the socket path %s is longer than %u bytes\n",
                sock.c_str(), UNIX_PATH_MAX);
        return 1;
    }
    // a socket that a neighbour put in the server's place is refused at
    // once; one that is not there is no server (below), and each later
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
    if (const int bad = mount_options_take(&args, &s, cwd); bad != 0) return bad;
    const bool has_mount_point = mount_point_given(args);
    // as sshfs does: a mount that nobody serves would only fail its first
    // call; without a mount point FUSE's own message says what is missing
    if (info_reply info{}; has_mount_point && ask_info(&s.link, &info) == -EIO) {
        fprintf(stderr, "dvol_mount: no server answers at %s\n", socket_path().c_str());
        return NO_SERVER;
    }
    return mount_run(&args, mount_operations(), &s, mount_stop_watch);
}
