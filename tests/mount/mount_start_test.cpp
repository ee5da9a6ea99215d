// How dvol_mount starts, before FUSE mounts anything (no /dev/fuse needed):
// it stops at once when no server answers, keeps FUSE's word on a missing
// mount point argument, refuses a mount point that is missing or not a
// directory (status 4, one line), and answers help and the version
// wherever FUSE would take them on the line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mount_env.h"
#include "named.h"

namespace {

enum class Socket { None, Stale };

struct StartCase {
    const char *name;
    Socket socket;
    std::vector<std::string> args;  // after the program; mnt exists, and file
    int status;
    std::string out;  // exactly; for the usage, its first line
    std::string err;
};

const std::string NO_SERVER = "dvol_mount: no server answers at ./tmp/dvolsock\n";
const std::string USAGE = "Usage: dvol_mount [-f] [-o OPTIONS] MOUNTPOINT";

const StartCase cases[] = {
    {"no_socket_file", Socket::None, {"-f", "mnt"}, 8, "", NO_SERVER},
    {"nobody_listens", Socket::Stale, {"-f", "mnt"}, 8, "", NO_SERVER},
    // before going to the background, where the status would be lost
    {"in_the_background", Socket::None, {"mnt"}, 8, "", NO_SERVER},
    {"with_options", Socket::None, {"-o", "quiet,uid=7,umask=022", "mnt"}, 8, "", NO_SERVER},
    {"no_mount_point", Socket::None, {"-f"}, 2, "", "error: no mountpoint specified\n"},
    {"help_after_the_mount_point", Socket::None, {"-f", "mnt", "--help"}, 0, USAGE, ""},
    {"short_help_first_among_options", Socket::None, {"-f", "-h", "mnt"}, 0, USAGE, ""},
    {"version_after_the_mount_point", Socket::None, {"mnt", "-V"}, 0,
     "dvol_mount (dvol) " DVOL_VERSION "\n", ""},
    // the mount point is the command line's: said before the server is asked
    {"missing_mount_point", Socket::None, {"-f", "none"}, 4, "",
     "dvol_mount: cannot mount on none: No such file or directory\n"},
    {"a_file_as_mount_point", Socket::Stale, {"file"}, 4, "",
     "dvol_mount: cannot mount on file: Not a directory\n"},
    // help and the version whatever the mount point
    {"help_with_a_missing_mount_point", Socket::None, {"none", "--help"}, 0, USAGE, ""},
    {"version_with_a_file_as_mount_point", Socket::None, {"-V", "file"}, 0,
     "dvol_mount (dvol) " DVOL_VERSION "\n", ""},
    // a second mount point is still FUSE's to refuse
    {"two_mount_points", Socket::None, {"mnt", "none"}, 1, "", "fuse: invalid argument `none'\n"},
};

// A socket file that nobody listens on, as a server killed outright leaves.
bool make_stale_socket(const std::string &path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool made = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    if (fd >= 0) close(fd);
    return made;
}

class MountStart : public testing::TestWithParam<StartCase> {};

TEST_P(MountStart, AnswersWithItsStatusBeforeMounting) {
    const StartCase &c = GetParam();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("tmp").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("mnt").c_str(), 0755), 0);
    write_file(dir.file("file"), "");
    if (c.socket == Socket::Stale) {
        ASSERT_TRUE(make_stale_socket(dir.file("tmp/dvolsock")));
    }
    std::vector<std::string> argv{bin("dvol_mount")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, dir.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(c.out == USAGE ? r.out.substr(0, r.out.find('\n')) : r.out, c.out);
    EXPECT_FALSE(is_mount_point(dir.file("mnt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, MountStart, testing::ValuesIn(cases), NamedCase{});

struct PointCase {
    const char *name;
    std::vector<std::string> args;  // after the program; file is a regular file
    std::string err;
};

// Refused with a server there to serve them: the kernel would mount over a
// regular file, with a root of the file's kind that then answers only EIO.
const PointCase point_cases[] = {
    {"missing", {"-f", "none"}, "dvol_mount: cannot mount on none: No such file or directory\n"},
    {"missing_in_the_background", {"none"},
     "dvol_mount: cannot mount on none: No such file or directory\n"},
    {"missing_below_a_folder", {"mnt/none"},
     "dvol_mount: cannot mount on mnt/none: No such file or directory\n"},
    {"a_regular_file", {"file"}, "dvol_mount: cannot mount on file: Not a directory\n"},
    {"a_link_to_a_regular_file", {"-o", "quiet", "link"},
     "dvol_mount: cannot mount on link: Not a directory\n"},
    {"below_a_regular_file", {"file/x"}, "dvol_mount: cannot mount on file/x: Not a directory\n"},
    // the name as the line gives it, its control bytes escaped
    {"a_newline_in_the_name", {"a\nb"},
     "dvol_mount: cannot mount on a\\x0ab: No such file or directory\n"},
};

class MountPointRefused : public testing::TestWithParam<PointCase> {};

TEST_P(MountPointRefused, SaysWhyInOneLineWithStatusFour) {
    const PointCase &c = GetParam();
    MountEnv env(128, 64);
    ASSERT_TRUE(env.start_server());
    ASSERT_EQ(mkdir(env.file("mnt").c_str(), 0755), 0);
    write_file(env.file("file"), "bytes");
    ASSERT_EQ(symlink("file", env.file("link").c_str()), 0);
    std::vector<std::string> argv{bin("dvol_mount")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const RunResult r = run(argv, env.dir.path);
    char real[PATH_MAX];
    const std::string point = env.file(c.args.back());
    const std::string shown = mount_line(realpath(point.c_str(), real) != nullptr ? real : point);
    // a mount made all the same goes before the folder does
    lazy_unmount(point);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(read_file(env.file("file")), "bytes");
}

INSTANTIATE_TEST_SUITE_P(Points, MountPointRefused, testing::ValuesIn(point_cases), NamedCase{});

}  // namespace
