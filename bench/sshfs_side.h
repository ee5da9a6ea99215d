// The yardstick beside the mount: sshfs over a local sftp-server, the two
// joined by a socketpair (sshfs -o passive), so that no ssh nor network
// stands between them; the served folder is a plain folder of the same disk.
#pragma once

#include <sys/types.h>

#include <string>

struct sshfs_side {
    std::string point;   // where sshfs is mounted
    std::string remote;  // the folder sftp-server serves
    pid_t sshfs = -1;    // both our own children, ended by their pids
    pid_t sftp = -1;
};

// Mounts dir/remote at dir/sshfs: "" once the mount is in place, otherwise
// why not (a program missing, or the mount not made), with nothing left.
std::string sshfs_mount(sshfs_side *s, const std::string &dir);
// Unmounts and waits for both children: false when anything had to be
// forced.
bool sshfs_unmount(sshfs_side *s);
