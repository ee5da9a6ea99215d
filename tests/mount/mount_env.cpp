/*
 * Runs a real server and foreground kernel mounts as child processes of a test, all inside one
 * temporary folder. Mounting starts the child and polls until the kernel shows the mount; undoing
 * it goes through fusermount3 or a signal, then collects the child's exit status. The lists of
 * children and of mount points run in parallel, one index for both, and the destructor empties
 * them before it stops the server.
 */
#include "mount_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <sstream>

#include "image.h"

namespace {

// The full path of fusermount3, or "".
std::string fusermount() {
    for (const char *dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string p = std::string(dir) + "/fusermount3";
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

}  // namespace

bool fuse_available(std::string *why) {
    // Opened for reading and writing as a mount needs it; a device that exists but is not
    // permitted counts as missing.
    const int fd = open("/dev/fuse", O_RDWR);
    if (fd < 0) {
        *why = "kernel mount tests skipped: /dev/fuse cannot be opened";
        return false;
    }
    close(fd);
    if (fusermount().empty()) {
        *why = "kernel mount tests skipped: fusermount3 is missing (Debian: fuse3)";
        return false;
    }
    return true;
}

bool is_mount_point(const std::string &path) {
    struct stat here, parent;
    if (stat(path.c_str(), &here) != 0) return false;
    if (stat((path + "/..").c_str(), &parent) != 0) return false;
    // The ".." of a mounted root leads to the folder that holds it, on another device. A path that
    // cannot be stat'ed gives false.
    return here.st_dev != parent.st_dev;
}

std::string mount_line(const std::string &point) {
    std::istringstream table(read_file("/proc/self/mounts"));
    std::string source, target, type, rest;
    // getline takes the rest of the row, so the next round starts at a new source. The target must
    // equal point exactly: a full path with its links resolved.
    while (table >> source >> target >> type && std::getline(table, rest))
        if (target == point) return source + " " + type;
    return "";
}

void lazy_unmount(const std::string &path) {
    char real[PATH_MAX];
    // When the path cannot be resolved, as with a mount whose process is gone, it is looked up in
    // the table as given.
    const std::string at = realpath(path.c_str(), real) != nullptr ? real : path;
    if (!mount_line(at).empty()) run({fusermount(), "-u", "-z", at}, "/");
}

MountEnv::MountEnv(int block_size, uint32_t num_block) : image(dir.file("v.img")) {
    // The server's socket goes into tmp/, so the folder must be there before it starts.
    EXPECT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    make_image(image, block_size, num_block);
}

MountEnv::~MountEnv() {
    // mounts first: the folder cannot be removed through them, and the
    // server waits for their connections
    while (!points.empty()) unmount(points.back());
    if (server.pid > 0) stop_server();
}

bool MountEnv::start_server(const std::vector<std::string> &options) {
    // The leading :: picks the free function; without it the member would be found.
    return ::start_server(&server, dir.path, "v.img", "server", options);
}

int MountEnv::stop_server() {
    signal_child(server, SIGINT);
    return wait_child(server);
}

std::string MountEnv::mount(const std::string &name, const std::vector<std::string> &options) {
    const std::string point = dir.file(name);
    // A folder that already exists will do, so one name can be mounted again after an unmount.
    if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) {
        ADD_FAILURE() << "cannot make " << point;
        return "";
    }
    std::vector<std::string> argv{bin("dvol_mount"), "-f"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(point);
    Child c = start(argv, dir.path, "mount_" + name);
    // Looks every 2 ms with no time limit: the loop ends when the mount appears or the child ends.
    while (!is_mount_point(point)) {
        int status = -1;
        if (child_ended(c, &status)) {
            ADD_FAILURE() << "dvol_mount ended with status " << status << ": "
                          << read_file(c.err_file);
            return "";
        }
        usleep(2000);
    }
    // Both lists grow only once the mount is in place, so a failed start leaves nothing for the
    // destructor to undo.
    mounts.push_back(c);
    points.push_back(point);
    return point;
}

int MountEnv::unmount(const std::string &point) {
    // Stays -1 when point is not one of this environment's mounts.
    int status = -1;
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i] != point) continue;
        RunResult r = run({fusermount(), "-u", point}, dir.path);
        // a mount that cannot be undone cleanly still goes
        if (r.status != 0) run({fusermount(), "-u", "-z", point}, dir.path);
        status = wait_child(mounts[i]);
        // Dropped whatever the status was, which is what lets the destructor's loop come to an
        // end.
        mounts.erase(mounts.begin() + long(i));
        points.erase(points.begin() + long(i));
        break;
    }
    return status;
}

int MountEnv::end_mount(const std::string &point, int sig) {
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i] != point) continue;
        signal_child(mounts[i], sig);
        // Waits first, so that the process has its chance to undo the mount itself before
        // lazy_unmount looks.
        const int status = wait_child(mounts[i]);
        // a mount left in place by a process that did not undo it goes;
        // where it did, this finds nothing to undo
        lazy_unmount(point);
        mounts.erase(mounts.begin() + long(i));
        points.erase(points.begin() + long(i));
        return status;
    }
    return -1;
}

RunResult MountEnv::sh(const std::string &script) const {
    // Scripts run in the test's folder, so they can name a mount by a relative path such as mnt/d.
    return run({"/bin/sh", "-c", script}, dir.path);
}

RunResult MountEnv::tool(const std::string &name, const std::vector<std::string> &args) const {
    std::vector<std::string> argv{bin(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir.path);
}

RunResult MountEnv::fsck() const { return run({bin("dvol_fsck"), image}, dir.path); }
