// The served volume and the barriers of its lines of changes.
#include "volume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "batch.h"

fat_device fs{};
fat_ctrl f_ctrl{};
sync_mode volume_sync = SYNC_FULL;

namespace {

fat_batch line{.below = &fs, .held = {}};

// The image as it stands when the call comes, with no sync at all (off
// mode). Nothing here is written while serving: calls that look read it
// side by side.
ssize_t image_read_at(const fat_device *, void *buf, size_t n, uint64_t at) {
    return fs.read_at(&fs, buf, n, at);
}
ssize_t image_write_at(const fat_device *, const void *buf, size_t n, uint64_t at) {
    return fs.write_at(&fs, buf, n, at);
}
int no_sync(const fat_device *) { return 0; }

const fat_device line_device = fat_batch_device(&line);
const fat_device unsynced_device{.read_at = image_read_at,
                                 .write_at = image_write_at,
                                 .sync = no_sync,
                                 .fd = -1,
                                 .ctx = nullptr};

}  // namespace

const fat_device *volume_device() {
    return volume_sync == SYNC_OFF ? &unsynced_device : &line_device;
}

bool volume_path_indexed(const char *path, bool whole) {
    return fat_path_indexed(&f_ctrl, path, whole);
}

void volume_change_begins() { fat_batch_change(&line); }

int volume_line_ends(bool changed, bool sync_asked) {
    bool ok = true;
    if (volume_sync != SYNC_OFF && changed) ok = fat_batch_end(&line, volume_sync == SYNC_FULL);
    // a "Y" syncs whatever the mode and whatever is thought to be durable
    // already: after a failed sync nothing is known to be
    if (sync_asked) ok = device_sync(&fs) && ok;
    if (ok) return 0;
    fprintf(stderr, "server: the image could not be made durable: %s\n", strerror(errno));
    // what the image holds is no longer known: the copy follows the disk
    if (fat_reload(&fs, &f_ctrl) != 0) dvolerror(EWFCD);
    return EWFCD;
}

void volume_sync_after_replies() {
    // the descriptor's sync needs no lock: fs never changes while serving
    if (!device_sync(&fs))
        fprintf(stderr, "server: the image could not be made durable after its replies: %s\n",
                strerror(errno));
}
