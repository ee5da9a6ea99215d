// What the mount's file-system calls share: the link to the server and
// what every file shows that the volume does not keep.
#pragma once

#include <sys/types.h>

#include <ctime>

#include "dvol_mount_link.h"

#define FUSE_USE_VERSION 31
#include <fuse.h>

struct mount_state {
    mount_link link;
    bool quiet = false;      // -o quiet: owner and mode changes pass unheeded
    uid_t uid = 0;           // the mounting user owns everything
    gid_t gid = 0;
    struct timespec when{};  // the one time shown: the volume keeps none
};

// The file-system calls; private_data of the FUSE context is the
// mount_state.
const fuse_operations *mount_operations();
