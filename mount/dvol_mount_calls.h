// The mount's file-system calls, as mount_operations() hands them to FUSE:
// those that only read (dvol_mount_ops.cpp, readdir in dvol_mount_list.cpp)
// and those that change or refuse (dvol_mount_change.cpp, writes in
// dvol_mount_write.cpp).
// Each returns 0, a count, or a negative errno.
#pragma once

#include <string_view>

#include "dvol_mount.h"
#include "protocol.h"

mount_state *state();
// What open and create settle for a file (dvol_mount_write.cpp): opened
// for writing, in fh its window of writes, which release forgets, and no
// page cache; opened to read, the page cache while the notices flow and
// the mount has no window of the file, none otherwise. 0, or -ENOMEM.
int open_file(const char *path, fuse_file_info *fi);
// Whether the open file fi reads through the page cache.
bool read_cached(const fuse_file_info *fi);
// A name's bytes: ENAMETOOLONG over 8 of them (the kernel does not check
// it), EINVAL with a byte below 0x20 or 0x7F (the volume refuses such new
// names; listings separate names by tabs), otherwise 0.
int name_bytes_error(std::string_view name);
// name_bytes_error of the last name of path.
int name_error(const char *path);
// Whether some part of path is longer than a name may be (8 bytes, the
// NAME_MAX that statfs gives): a lookup fails with ENAMETOOLONG without a
// request, as POSIX has it for a name over NAME_MAX, so that stat and
// open say why such a name is never found, as mkdir and creation do.
bool name_too_long(const char *path);
// The attributes shown for what S said; the inode number is the id of
// the kind shown (the server's ids, as use_ino has them).
void fill_stat(const mount_state *s, const stat_reply &r, struct stat *st);

int mount_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t off,
                  fuse_file_info *fi, fuse_readdir_flags flags);
int mount_mkdir(const char *path, mode_t mode);
int mount_mknod(const char *path, mode_t mode, dev_t rdev);
int mount_create(const char *path, mode_t mode, fuse_file_info *fi);
// Writes (dvol_mount_write.cpp): answered once queued in the open file's
// window; flush and fsync wait for it and give its failure, release
// forgets it; fsync then sends "Y".
int mount_write_buf(const char *path, fuse_bufvec *buf, off_t off, fuse_file_info *fi);
int mount_flush(const char *path, fuse_file_info *fi);
int mount_release(const char *path, fuse_file_info *fi);
int mount_fsync(const char *path, int datasync, fuse_file_info *fi);
int mount_truncate(const char *path, off_t size, fuse_file_info *fi);
int mount_utimens(const char *path, const struct timespec tv[2], fuse_file_info *fi);
int mount_chmod(const char *path, mode_t mode, fuse_file_info *fi);
int mount_chown(const char *path, uid_t uid, gid_t gid, fuse_file_info *fi);
int mount_unlink(const char *path);
int mount_rmdir(const char *path);
int mount_rename(const char *from, const char *to, unsigned int flags);
int mount_hardlink(const char *from, const char *to);
int mount_symlink(const char *target, const char *path);
// open's O_TRUNC and truncate: only to the size the file has.
int same_size(const char *path, off_t size);
