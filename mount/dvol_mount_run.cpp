// fuse_main's steps, taken one by one: the mount's watch thread must stop
// after the loop and before fuse_destroy frees the nodes that its
// invalidations look up (the file system's destroy comes only after).
//
// libfuse 3.12's interface here alone, for the loop's configuration (the
// number of threads of -o max_threads and max_idle_threads).
#define FUSE_USE_VERSION 312
#include <fuse.h>
#include <fuse_lowlevel.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "dvol_mount_run.h"

namespace {

// What the loop's end means for the status: libfuse's loop returns 0 once
// unmounted, the number of the signal that ended it (SIGHUP, SIGINT or
// SIGTERM, those fuse_set_signal_handlers catches), or a negative errno
// when it failed. Ended by a signal the mount did its job and is undone
// below as after an unmount: 0, not a failure.
int loop_status(int ended) {
    return ended == 0 || ended == SIGHUP || ended == SIGINT || ended == SIGTERM ? 0 : 7;
}

// From the background on, until the loop ends: 0, or the status of the
// step that failed.
int serve(fuse *f, const fuse_cmdline_opts &opts) {
    if (fuse_daemonize(opts.foreground) != 0) return 5;
    int status = 0;
    if (opts.singlethread != 0) {
        status = loop_status(fuse_loop(f));
    } else if (fuse_loop_config *config = fuse_loop_cfg_create(); config == nullptr) {
        status = 7;
    } else {
        fuse_loop_cfg_set_clone_fd(config, static_cast<unsigned>(opts.clone_fd));
        // a count the command line leaves unset is UINT_MAX (max_idle_threads
        // always, by fuse_parse_cmdline's default): handed on, the loop
        // refuses it with a line on standard error ("Ignoring invalid max
        // threads value 4294967295") and keeps its own default, which is
        // what stands here, without the line
        if (opts.max_idle_threads != UINT_MAX)
            fuse_loop_cfg_set_idle_threads(config, opts.max_idle_threads);
        if (opts.max_threads != UINT_MAX) fuse_loop_cfg_set_max_threads(config, opts.max_threads);
        status = loop_status(fuse_loop_mt(f, config));
        fuse_loop_cfg_destroy(config);
    }
    return status;
}

}  // namespace

int mount_run(fuse_args *args, const fuse_operations *ops, void *data,
              void (*before_teardown)(void *data)) {
    fuse_cmdline_opts opts{};
    if (fuse_parse_cmdline(args, &opts) != 0) return 1;
    std::unique_ptr<char, decltype(&free)> point(opts.mountpoint, free);
    if (opts.mountpoint == nullptr) {
        fprintf(stderr, "error: no mountpoint specified\n");
        return 2;
    }
    fuse *f = fuse_new(args, ops, sizeof *ops, data);
    if (f == nullptr) return 3;
    // caught from before the mount to after its teardown: a signal that
    // comes as soon as the mount is in place, or while it is undone, ends
    // the loop (at once, if it has not begun) instead of the process,
    // which would leave the mount point unreachable
    fuse_session *se = fuse_get_session(f);
    if (fuse_set_signal_handlers(se) != 0) {
        fuse_destroy(f);
        return 6;
    }
    int status = MOUNT_FAILED;
    if (fuse_mount(f, opts.mountpoint) == 0) {
        status = serve(f, opts);
        before_teardown(data);
        fuse_unmount(f);
    }
    fuse_remove_signal_handlers(se);
    fuse_destroy(f);
    return status;
}
