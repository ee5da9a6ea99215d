// The mount's calls that only read: attributes, opening, reading, the
// volume's space and its sync (readdir lives in dvol_mount_list.cpp); the
// mount's start and end in the serving process; and the table of every
// call handed to FUSE.
//
// The kernel keeps entries and attributes exactly while the server's
// notices flow (dvol_mount_watch.h), misses not at all (names appear), and
// file data in the page cache only while they flow (open_file): what
// another user changes through the server shows at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "dvol_mount_ask.h"
#include "dvol_mount_calls.h"
#include "protocol.h"
#include "volume_path.h"

namespace {

// The size of the pieces the kernel reads and writes in, as the tools
// are told it (st_blksize).
constexpr unsigned PREFERRED_IO = KERNEL_PIECE;

int mount_getattr(const char *path, struct stat *st, fuse_file_info *fi) {
    (void)fi;
    if (name_too_long(path)) return -ENAMETOOLONG;
    mount_state *s = state();
    windows_wait_path(&s->windows, path);  // the length with this mount's writes
    for (int tries = 0;; tries++) {
        const uint64_t before = watch_before(&s->watch);
        stat_reply r{};
        const int e = ask_stat(&s->link, path, &r);
        const watch_hold h = watch_after(&s->watch, before);
        if (!h.current && tries < WATCH_ASK_AGAIN) continue;
        if (e != 0) return e;
        fill_stat(s, r, st);
        const uint8_t kind = S_ISDIR(st->st_mode) ? STAT_DIR : STAT_FILE;
        // the kernel takes a node that changed type for an I/O error; told
        // that its node is stale, it looks the name up again and finds the
        // directory (stat, open and the other calls by path do so once)
        if (watch_shown(&s->watch, path, st->st_ino, kind) == STAT_FILE && kind == STAT_DIR)
            return -ESTALE;
        return 0;
    }
}

int mount_open(const char *path, fuse_file_info *fi) {
    // the kernel's truncate on open comes with the flags
    if ((fi->flags & O_TRUNC) != 0) {
        const int e = same_size(path, 0);
        if (e != 0) return e;
    }
    return open_file(path, fi);
}

// The reply's body goes to the kernel as it came from the server: FUSE
// frees it, and the bytes are copied once fewer.
int mount_read_buf(const char *path, fuse_bufvec **bufp, size_t size, off_t off,
                   fuse_file_info *fi) {
    auto *vec = static_cast<fuse_bufvec *>(malloc(sizeof(fuse_bufvec)));
    if (vec == nullptr) return -ENOMEM;
    *vec = FUSE_BUFVEC_INIT(0);
    *bufp = vec;
    // no file reaches 4 GiB
    if (off < 0 || off >= off_t{UINT32_MAX}) return 0;
    // the mount reads what it wrote; a file read through the page cache
    // has no queued writes (dvol_mount_window.h)
    if (!read_cached(fi)) windows_wait_path(&state()->windows, path);
    const auto want = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
    char *data = nullptr;
    const int n = ask_range(&state()->link, path, static_cast<uint32_t>(off), want, &data);
    if (n < 0) return n;
    vec->buf[0].size = static_cast<size_t>(n);
    vec->buf[0].mem = data;
    return 0;
}

int mount_statfs(const char *path, struct statvfs *st) {
    (void)path;
    info_reply r{};
    const int e = ask_info(&state()->link, &r);
    if (e != 0) return e;
    memset(st, 0, sizeof *st);
    st->f_bsize = static_cast<unsigned long>(r.block_size);
    st->f_frsize = static_cast<unsigned long>(r.block_size);
    st->f_blocks = r.blocks;
    st->f_bfree = r.free_blocks;
    st->f_bavail = r.free_blocks;
    st->f_namemax = WIRE_NAME_MAX;
    return 0;
}

int mount_fsyncdir(const char *path, int datasync, fuse_file_info *fi) {
    return mount_fsync(path, datasync, fi);
}

void *mount_init(fuse_conn_info *conn, fuse_config *cfg) {
    // every read and write in pieces as large as the kernel takes (1 MiB,
    // its 256 pages): libfuse asks for as many pages as max_write needs,
    // and they bound the reads too (the kernel's max_read is unlimited)
    conn->max_write = PREFERRED_IO;
    // a direct read larger than a piece goes out as several at once
    if ((conn->capable & FUSE_CAP_ASYNC_DIO) != 0) conn->want |= FUSE_CAP_ASYNC_DIO;
    // entries and attributes are kept while the notices flow, and not at
    // all otherwise (dvol_mount_watch.h); misses never, since names appear
    cfg->negative_timeout = 0;
    cfg->kernel_cache = 0;
    cfg->auto_cache = 0;
    cfg->direct_io = 0;  // each open chooses (open_file)
    // a read through the page cache asks the attributes first once they
    // are old, and drops the pages when the length changed
    if ((conn->capable & FUSE_CAP_AUTO_INVAL_DATA) != 0) conn->want |= FUSE_CAP_AUTO_INVAL_DATA;
    // the inode numbers shown are the server's node ids: a directory that
    // two entries reach (a cycle in a damaged image) shows one number, so
    // find, ls -R, du and cp -r see the loop and stop, where FUSE's own
    // numbers (one per path) would let them descend until the path grows
    // too long
    cfg->use_ino = 1;
    mount_state *s = state();
    // here, in the process that serves, after the fork
    link_start(&s->link);
    // the kernel never looks the root up and may never ask for its
    // attributes: its id is learnt here, for the notices of its new names
    struct stat root;
    (void)mount_getattr("/", &root, nullptr);
    watch_start(&s->watch, s->link.path, fuse_get_context()->fuse, cfg);
    return s;
}

void mount_destroy(void *data) {
    auto *s = static_cast<mount_state *>(data);
    windows_stop(&s->windows);  // before the link their senders use
    mount_stop_watch(data);
    link_stop(&s->link);
}

// No extended attributes: without getxattr, listxattr and setxattr the
// kernel hears "not supported" once and answers every later question
// itself, where ls and cp ask on every file.
fuse_operations make_operations() {
    fuse_operations ops{};
    ops.getattr = mount_getattr;
    ops.mknod = mount_mknod;
    ops.mkdir = mount_mkdir;
    ops.unlink = mount_unlink;
    ops.rmdir = mount_rmdir;
    ops.symlink = mount_symlink;
    ops.rename = mount_rename;
    ops.link = mount_hardlink;
    ops.chmod = mount_chmod;
    ops.chown = mount_chown;
    ops.truncate = mount_truncate;
    ops.open = mount_open;
    ops.read_buf = mount_read_buf;
    ops.write_buf = mount_write_buf;
    ops.statfs = mount_statfs;
    ops.flush = mount_flush;
    ops.release = mount_release;
    ops.fsync = mount_fsync;
    ops.fsyncdir = mount_fsyncdir;
    ops.readdir = mount_readdir;
    ops.init = mount_init;
    ops.destroy = mount_destroy;
    ops.create = mount_create;
    ops.utimens = mount_utimens;
    return ops;
}

}  // namespace

void mount_stop_watch(void *data) { watch_stop(&static_cast<mount_state *>(data)->watch); }

mount_state *state() { return static_cast<mount_state *>(fuse_get_context()->private_data); }

int name_bytes_error(std::string_view name) {
    if (name.size() > size_t{WIRE_NAME_MAX}) return -ENAMETOOLONG;
    // the volume refuses such a name with EBADARG, which a "D" or "F"
    // refusal does not carry: said here, as the volume would
    return name_has_control_byte(name) ? -EINVAL : 0;
}

int name_error(const char *path) { return name_bytes_error(path_last_name(path)); }

bool name_too_long(const char *path) {
    std::string_view p(path);
    while (!p.empty()) {
        const size_t slash = std::min(p.find('/'), p.size());
        if (slash > size_t{WIRE_NAME_MAX}) return true;
        p.remove_prefix(std::min(slash + 1, p.size()));
    }
    return false;
}

void fill_stat(const mount_state *s, const stat_reply &r, struct stat *st) {
    memset(st, 0, sizeof *st);
    // where a directory and a file share the name, the directory is shown
    if ((r.kinds & STAT_DIR) != 0) {
        st->st_mode = S_IFDIR | s->dir_mode;
        st->st_size = off_t{r.entries} * WIRE_ENTRY_SIZE;
        st->st_ino = r.dir_id;
    } else {
        st->st_mode = S_IFREG | s->file_mode;
        st->st_size = r.length;
        st->st_ino = r.file_id;
    }
    // 1 for directories too: the count of subdirectories is not known, and
    // 2 would tell find that there are none
    st->st_nlink = 1;
    st->st_uid = s->uid;
    st->st_gid = s->gid;
    st->st_blocks = (st->st_size + 511) / 512;
    // tools size their reads and writes by it: one request of a megabyte
    // costs the round trip to the server once instead of eight times
    st->st_blksize = PREFERRED_IO;
    st->st_atim = s->when;
    st->st_mtim = s->when;
    st->st_ctim = s->when;
}

const fuse_operations *mount_operations() {
    static const fuse_operations ops = make_operations();
    return &ops;
}
