// What the mount's file-system calls share: the link to the server and
// what every file shows that the volume does not keep.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "dvol_mount_link.h"
#include "dvol_mount_window.h"
#include "dvol_mount_watch.h"

#define FUSE_USE_VERSION 31
#include <fuse.h>

// The names that listings left out and said so on standard error, once
// each (by directory id and name), so that a directory listed again and
// again does not flood it. At most LEFT_OUT_SAID are remembered; past them
// one line says that no more are said. Lock rule: `m` guards the rest.
constexpr size_t LEFT_OUT_SAID = 1024;
struct left_out_names {
    std::mutex m;
    std::set<std::pair<uint64_t, std::string>> said;
    bool full = false;
};

struct mount_state {
    mount_link link;
    write_windows windows;  // the open files' queued writes
    mount_watch watch;  // the notices, and what the kernel was told
    left_out_names left_out;
    bool quiet = false;      // -o quiet: owner and mode changes pass unheeded
    uid_t uid = 0;           // the mounting user owns everything (-o uid=, gid=)
    gid_t gid = 0;
    mode_t file_mode = 0644; // the modes shown (-o umask=, fmask=, dmask=)
    mode_t dir_mode = 0755;
    struct timespec when{};  // the one time shown: the volume keeps none
};

// Stops the watch of the mount_state at data (at the loop's end, while
// libfuse still holds its nodes; again at destroy, where it does nothing).
void mount_stop_watch(void *data);

// The file-system calls; private_data of the FUSE context is the
// mount_state.
const fuse_operations *mount_operations();

// The mount's own -o options (dvol_mount_options.cpp), as FAT mounts have
// them: uid=N and gid=N own everything shown, umask=OCT masks the modes of files and directories,
// fmask=OCT and dmask=OCT those of one kind (and win over umask). The modes
// are 0777 less the mask; without options the mounting user owns
// everything, files show 0644 and directories 0755. df and mount name the
// file system after the served folder (fsname=FOLDER, type fuse.dvol); an
// fsname= or subtype= of the command line wins.
//
// Takes those options out of args into s, whose uid and gid hold the
// mounting user's already, and adds the file system's name and subtype
// (the command line's, else the folder and "dvol") at the end of args: 0,
// or 3 (said on standard error) for a value that is not a number or a mask
// over 0777, or an option that sets what the kernel keeps (attr_timeout=,
// entry_timeout=, negative_timeout=, ac_attr_timeout=, kernel_cache,
// auto_cache, noauto_cache, writeback_cache), which the mount settles
// itself (dvol_mount_watch.h).
int mount_options_take(fuse_args *args, mount_state *s, const char *folder);
