// The serving loop, as fuse_main runs it, with one step of the mount's own
// between the loop's end and libfuse's teardown, and the signals caught
// from before the mount until after it is undone.
#pragma once

struct fuse_args;
struct fuse_operations;

// The status of a mount that failed: the mount point refused by the
// mount itself or by the kernel.
constexpr int MOUNT_FAILED = 4;

// Parses FUSE's command line in args, mounts, goes to the background
// unless -f, serves until unmounted or ended by SIGHUP, SIGINT or SIGTERM,
// then calls before_teardown(data) while libfuse still holds its nodes,
// unmounts and destroys: fuse_main's statuses (0 unmounted or ended by one
// of those signals; 2 no mount point; 3, MOUNT_FAILED and 5 to 7 a step
// failed).
int mount_run(fuse_args *args, const fuse_operations *ops, void *data,
              void (*before_teardown)(void *data));
