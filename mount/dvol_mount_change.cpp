// The mount's calls that change the volume, and those that it refuses: the
// volume only ever grows, so nothing is deleted, renamed, overwritten,
// linked, or given another owner or mode.
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"
#include "volume_path.h"

namespace {

// Why "D" or "F" was refused ("E" carries no reason for them): the name
// taken already, a parent that is missing or no directory, or no room.
int make_refused(mount_link *l, const char *path, uint8_t kind) {
    stat_reply r{};
    if (ask_stat(l, path, &r) == 0 && (r.kinds & kind) != 0) return -EEXIST;
    int e = ask_stat(l, volume_parent(path).c_str(), &r);
    if (e != 0) return e;
    if ((r.kinds & STAT_DIR) == 0) return -ENOTDIR;
    info_reply space{};
    e = ask_info(l, &space);
    if (e != 0) return e;
    return space.free_blocks == 0 ? -ENOSPC : -EIO;
}

int make(const char *path, char type, uint8_t kind) {
    const int bad = name_error(path);
    if (bad != 0) return bad;
    mount_link *l = &state()->link;
    const int e = ask_make(l, type, path);
    return e == -EPERM ? make_refused(l, path, kind) : e;
}

// The mode shown for what path names.
int shown_mode(const char *path, mode_t *mode) {
    stat_reply r{};
    const int e = ask_stat(&state()->link, path, &r);
    if (e != 0) return e;
    *mode = (r.kinds & STAT_DIR) != 0 ? state()->dir_mode : state()->file_mode;
    return 0;
}

}  // namespace

int mount_mkdir(const char *path, mode_t mode) {
    (void)mode;  // every directory shows the one mode of -o dmask
    return make(path, 'D', STAT_DIR);
}

int mount_mknod(const char *path, mode_t mode, dev_t rdev) {
    (void)rdev;
    if (!S_ISREG(mode)) return -EPERM;  // the volume keeps regular files only
    return make(path, 'F', STAT_FILE);
}

int mount_create(const char *path, mode_t mode, fuse_file_info *fi) {
    if (!S_ISREG(mode)) return -EPERM;
    const int e = make(path, 'F', STAT_FILE);
    if (e != 0) return e;
    return open_file(path, fi);
}

int same_size(const char *path, off_t size) {
    windows_wait_path(&state()->windows, path);
    stat_reply r{};
    const int e = ask_stat(&state()->link, path, &r);
    if (e != 0) return e;
    if ((r.kinds & STAT_DIR) != 0) return -EISDIR;
    return off_t{r.length} == size ? 0 : -EPERM;
}

int mount_truncate(const char *path, off_t size, fuse_file_info *fi) {
    (void)fi;
    return same_size(path, size);
}

int mount_utimens(const char *path, const struct timespec tv[2], fuse_file_info *fi) {
    (void)path;
    (void)tv;
    (void)fi;
    return 0;  // the volume keeps no times
}

int mount_chmod(const char *path, mode_t mode, fuse_file_info *fi) {
    (void)fi;
    if (state()->quiet) return 0;
    mode_t shown = 0;
    const int e = shown_mode(path, &shown);
    if (e != 0) return e;
    return (mode & 07777) == shown ? 0 : -EPERM;
}

int mount_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi) {
    (void)path;
    (void)fi;
    const mount_state *s = state();
    if (s->quiet) return 0;
    const bool uid_kept = uid == static_cast<uid_t>(-1) || uid == s->uid;
    const bool gid_kept = gid == static_cast<gid_t>(-1) || gid == s->gid;
    return uid_kept && gid_kept ? 0 : -EPERM;
}

int mount_unlink(const char *path) {
    (void)path;
    return -EPERM;
}

int mount_rmdir(const char *path) {
    (void)path;
    return -EPERM;
}

int mount_rename(const char *from, const char *to, unsigned int flags) {
    (void)from;
    (void)to;
    (void)flags;
    return -EPERM;
}

int mount_hardlink(const char *from, const char *to) {
    (void)from;
    (void)to;
    return -EPERM;
}

int mount_symlink(const char *target, const char *path) {
    (void)target;
    (void)path;
    return -EPERM;
}
