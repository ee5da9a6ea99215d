// sshfs over a local sftp-server, the two joined by a socketpair (sshfs -o
// passive), so that no ssh nor network stands between them: what a user on
// another host sees of a folder served by the standard sftp-server. The
// benchmarks' yardstick beside the mount (a plain folder served), and the
// tests' way to reach a mount as from another host (the mount served).
#pragma once

#include <sys/types.h>

#include <string>

struct sshfs_side {
    std::string point;   // where sshfs is mounted
    std::string remote;  // the folder sftp-server serves
    pid_t sshfs = -1;    // both our own children, ended by their pids
    pid_t sftp = -1;
};

// Serves the folder served (made when missing) by sftp-server and mounts
// it at dir/sshfs, the two programs' errors in dir/sftp.err and
// dir/sshfs.err: "" once the mount is in place, otherwise why not (a
// program missing, or the mount not made), with nothing left.
std::string sshfs_mount(sshfs_side *s, const std::string &served, const std::string &dir);
// Unmounts and waits for both children: false when anything had to be
// forced.
bool sshfs_unmount(sshfs_side *s);
