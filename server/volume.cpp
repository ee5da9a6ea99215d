// The served volume and the barriers of its lines of changes.
#include "volume.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "batch.h"

namespace {

fat_device fs{};     // the image, through its descriptor
fat_ctrl f_ctrl{};   // the mounted volume
sync_mode volume_sync = SYNC_FULL;

// The batch (batch.h) of the changes of the line being run (turns.h):
// the writes it holds are laid down when the line ends.
fat_batch changes{.below = &fs, .held = {}};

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

const fat_device changes_device = fat_batch_device(&changes);
const fat_device unsynced_device{.read_at = image_read_at,
                                 .write_at = image_write_at,
                                 .sync = no_sync,
                                 .fd = -1,
                                 .ctx = nullptr};

const fat_device *volume_device() {
    return volume_sync == SYNC_OFF ? &unsynced_device : &changes_device;
}

// The looking-only rule, kept here alone: between lines only looks run,
// side by side, and the record remembers nothing new for them; a line's
// calls run alone and may.
void only_looks_run(bool only_looks) { f_ctrl.looking_only = only_looks; }

}  // namespace

void volume_use(const fat_device &image, sync_mode mode) {
    fs = image;
    volume_sync = mode;
    only_looks_run(true);
}

int volume_mount() {
    const int mounted = mount_fat(&fs, &f_ctrl);
    if (mounted != 0) return mounted;
    // the server's lock on the image keeps every other server off it:
    // what the record remembers of it needs no reading again
    f_ctrl.sole = true;
    only_looks_run(true);
    return 0;
}

void volume_check(uint64_t length, scan_volume *check) {
    scan_loaded(&fs, length, f_ctrl.b_sector, f_ctrl.fat_ptr, check);
}

void volume_release() {
    fat_unmount(&f_ctrl);
    f_ctrl = fat_ctrl{};
    fs = fat_device{};
}

int volume_run(volume_call call) { return call.run(volume_device(), &f_ctrl, call.arg); }

void volume_line_begins() { only_looks_run(false); }

void volume_change_begins() { fat_batch_change(&changes); }

int volume_line_ends(bool changed, bool sync_asked) {
    bool ok = true;
    if (volume_sync != SYNC_OFF && changed) ok = fat_batch_end(&changes, volume_sync == SYNC_FULL);
    // a "Y" syncs whatever the mode and whatever is thought to be durable
    // already: after a failed sync nothing is known to be
    if (sync_asked) ok = device_sync(&fs) && ok;
    if (!ok) {
        fprintf(stderr, "server: the image could not be made durable: %s\n", strerror(errno));
        // what the image holds is no longer known: the copy follows the disk
        if (fat_reload(&fs, &f_ctrl) != 0) dvolerror(EWFCD);
    }
    only_looks_run(true);
    return ok ? 0 : EWFCD;
}

bool volume_syncs_after_replies() { return volume_sync == SYNC_ORDERED; }

void volume_sync_after_replies() {
    // the descriptor's sync needs no lock: fs never changes while serving
    if (!device_sync(&fs))
        fprintf(stderr, "server: the image could not be made durable after its replies: %s\n",
                strerror(errno));
}
