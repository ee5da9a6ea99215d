// -o uid=, gid=, umask=, fmask=, dmask=, and the file system's name.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dvol_mount.h"

namespace {

// What the command line said; the *_set fields tell a value from none.
struct owner_options {
    unsigned uid, gid, umask, fmask, dmask;
    int uid_set, gid_set, umask_set, fmask_set, dmask_set;
    char *fsname, *subtype;  // FUSE's own, taken here so that they still win
};

#define OPT_VALUE(name, field, fmt)                          \
    {name "=" fmt, offsetof(owner_options, field), 0},       \
    {name "=", offsetof(owner_options, field##_set), 1}

// Two templates per option: libfuse applies every one that matches.
const fuse_opt owner_spec[] = {
    OPT_VALUE("uid", uid, "%u"),
    OPT_VALUE("gid", gid, "%u"),
    OPT_VALUE("umask", umask, "%o"),
    OPT_VALUE("fmask", fmask, "%o"),
    OPT_VALUE("dmask", dmask, "%o"),
    {"fsname=%s", offsetof(owner_options, fsname), 0},
    {"subtype=%s", offsetof(owner_options, subtype), 0},
    FUSE_OPT_END,
};

// A name inside an -o list: its commas and backslashes escaped, as
// fuse_opt unescapes them, so that a folder's comma cannot start another
// option.
std::string escaped(const char *name) {
    std::string out;
    for (const char *c = name; *c != '\0'; c++) {
        if (*c == ',' || *c == '\\') out.push_back('\\');
        out.push_back(*c);
    }
    return out;
}

// FUSE's options that would keep what another user may change, or set
// how long entries and attributes are kept: the mount keeps them exactly
// while the server's notices flow and not at all otherwise, so these are
// refused rather than accepted and overridden.
constexpr int KEY_CACHING = 1;
const fuse_opt caching_spec[] = {
    FUSE_OPT_KEY("attr_timeout=", KEY_CACHING),
    FUSE_OPT_KEY("entry_timeout=", KEY_CACHING),
    FUSE_OPT_KEY("negative_timeout=", KEY_CACHING),
    FUSE_OPT_KEY("ac_attr_timeout=", KEY_CACHING),
    FUSE_OPT_KEY("kernel_cache", KEY_CACHING),
    FUSE_OPT_KEY("auto_cache", KEY_CACHING),
    FUSE_OPT_KEY("noauto_cache", KEY_CACHING),
    FUSE_OPT_KEY("writeback_cache", KEY_CACHING),
    FUSE_OPT_END,
};

// Says the first caching option refused; every other argument stays.
int refuse_caching(void *data, const char *arg, int key, fuse_args *outargs) {
    (void)outargs;
    if (key != KEY_CACHING) return 1;
    auto *refused = static_cast<bool *>(data);
    if (!*refused)
        fprintf(stderr,
                "dvol_mount: -o %s: refused: the mount keeps entries and attributes exactly "
                "while the server tells it of every change, and nothing otherwise\n",
                arg);
    *refused = true;
    return 0;
}

bool bad_mask(int set, unsigned mask, const char *name) {
    if (set == 0 || mask <= 0777) return false;
    fprintf(stderr, "dvol_mount: %s=%o: a mask is at most 0777\n", name, mask);
    return true;
}

}  // namespace

int mount_options_take(fuse_args *args, mount_state *s, const char *folder) {
    bool refused = false;
    if (fuse_opt_parse(args, &refused, caching_spec, refuse_caching) != 0 || refused) return 3;
    owner_options o{};
    // fuse_opt says which value it could not read
    if (fuse_opt_parse(args, &o, owner_spec, nullptr) != 0) return 3;
    const bool bad = bad_mask(o.umask_set, o.umask, "umask") ||
                     bad_mask(o.fmask_set, o.fmask, "fmask") ||
                     bad_mask(o.dmask_set, o.dmask, "dmask");
    if (o.uid_set != 0) s->uid = o.uid;
    if (o.gid_set != 0) s->gid = o.gid;
    if (o.umask_set != 0) s->file_mode = s->dir_mode = 0777 & ~o.umask;
    if (o.fmask_set != 0) s->file_mode = 0777 & ~o.fmask;
    if (o.dmask_set != 0) s->dir_mode = 0777 & ~o.dmask;
    const std::string named = "-ofsname=" + escaped(o.fsname != nullptr ? o.fsname : folder) +
                              ",subtype=" + escaped(o.subtype != nullptr ? o.subtype : "dvol");
    free(o.fsname);
    free(o.subtype);
    if (bad) return 3;
    // last: a later fsname= wins over an earlier one
    return fuse_opt_add_arg(args, named.c_str()) == 0 ? 0 : 3;
}
