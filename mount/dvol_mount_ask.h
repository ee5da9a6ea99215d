// The mount's requests to the server, one function per request: each
// builds the body with the channel's protocol code, exchanges it over the
// link and takes the reply apart. 0 (or a count) on success, otherwise a
// negative errno for the file-system call to return.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dvol_mount_link.h"
#include "protocol.h"

// The errno for a volume result code (from a coded "E").
int errno_of_code(int32_t code);

// "S": what path names.
int ask_stat(mount_link *l, const char *path, stat_reply *out);
// "P": the directory's entries with kinds and lengths, as the volume keeps
// them (a directory and a file of one name are two entries).
int ask_nodes(mount_link *l, const char *path, std::vector<node_entry> *nodes);
// "D" or "F": 0, or -EPERM when refused (no code: the caller finds out why).
int ask_make(mount_link *l, char type, const char *path);
// "A": the bytes of the count parts of data, one after another, at at (or
// APPEND_AT_END); sent from where they lie, the parts staying the caller's.
int ask_append(mount_link *l, const char *path, uint32_t at, const iovec *data, int count,
               append_reply *out);
// "G": at most data_len bytes from start. *data is the reply's body as
// received (null for no bytes), the caller's to free; the count, or an errno.
int ask_range(mount_link *l, const char *path, uint32_t start, int32_t data_len, char **data);
// "I": the volume's space.
int ask_info(mount_link *l, info_reply *out);
// "Y": everything the server has acknowledged made durable: 0, or -EIO
// when its sync failed (or any other refusal).
int ask_sync(mount_link *l);
