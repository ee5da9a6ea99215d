#include "file_read.h"

#include "turns.h"
#include "volume.h"

namespace {

// A connection is served by one thread while it lasts, so a client reading
// a file piece by piece finds its place again here; reads of other
// threads never touch it, and the record's spots stay as the changes
// left them.
thread_local chain_spots reader_spots;

}  // namespace

int volume_read(const char *path, int start, int data_len, char *data) {
    auto call = [&] {
        return fat_read_own(volume_device(), &f_ctrl, &reader_spots, path, start, data_len, data);
    };
    return on_volume_look(call, path, false).result;
}
