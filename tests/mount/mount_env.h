// A real server and real kernel mounts of its volume (dvol_mount -f) in a
// test's own folder. Every mount is undone when the environment goes out of
// scope, whatever the test did, before the folder is removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "tempdir.h"

// Whether kernel mounts can be made here: /dev/fuse opens and fusermount3
// is on the PATH; otherwise *why says what is missing, in one line.
bool fuse_available(std::string *why);

// The first line of every test that mounts.
#define SKIP_WITHOUT_FUSE()                                   \
    do {                                                      \
        std::string why_;                                     \
        if (!fuse_available(&why_)) GTEST_SKIP() << why_;     \
    } while (0)

struct MountEnv {
    TempDir dir;
    std::string image;  // dir/v.img
    Child server;
    std::vector<Child> mounts;
    std::vector<std::string> points;  // the mount points, as full paths

    // A folder with tmp/ and a formatted v.img.
    MountEnv(int block_size, uint32_t num_block);
    ~MountEnv();
    MountEnv(const MountEnv &) = delete;
    MountEnv &operator=(const MountEnv &) = delete;

    bool start_server(const std::vector<std::string> &options = {});
    // SIGINT, and the server's exit status once it has stopped.
    int stop_server();
    // Mounts at dir/name (made here) with dvol_mount -f and the options,
    // and waits until the mount is in place: its full path, or "" with a
    // test failure.
    std::string mount(const std::string &name, const std::vector<std::string> &options = {});
    // fusermount3 -u, then the mount's exit status.
    int unmount(const std::string &point);
    // Sends sig to the mount's process, then its exit status once it has
    // ended; the mount is forgotten, whether it undid itself or not.
    int end_mount(const std::string &point, int sig);

    std::string file(const std::string &rel) const { return dir.file(rel); }
    // /bin/sh -c script, in the folder.
    RunResult sh(const std::string &script) const;
    RunResult tool(const std::string &name, const std::vector<std::string> &args) const;
    // dvol_fsck on the image: its whole result.
    RunResult fsck() const;
};

// Whether path is the root of a mount other than its parent's.
bool is_mount_point(const std::string &path);
// The mount table's line for point: "fsname type", or "" when nothing is
// mounted there (a mount whose process has gone without undoing it stays
// in the table, where is_mount_point cannot stat it).
std::string mount_line(const std::string &point);
// Undoes, lazily, whatever is mounted where path leads (a link followed),
// and nothing when nothing is.
void lazy_unmount(const std::string &path);
