// Appending bytes of any value, as far as the volume has room, and only at
// the end the caller believes the file has. Built on fat_write's append,
// so the crash order of its writes is fat_write's.
#include <cstring>

#include "entry.h"
#include "util.h"
#include "write.h"

namespace {

// The bytes that still fit behind a file of len bytes: the rest of its
// last block and every free block.
uint64_t room_after(const fat_ctrl *f_ctrl, uint32_t len) {
    const uint32_t block_size = static_cast<uint32_t>(f_ctrl->b_sector.block_size);
    const uint32_t tail = len % block_size == 0 ? 0 : block_size - len % block_size;
    return tail + uint64_t{fat_free_blocks(f_ctrl)} * block_size;
}

}  // namespace

int fat_append(const fat_device *dev, fat_ctrl *f_ctrl, const char *path, uint32_t at,
               const char *data, uint32_t data_len, uint32_t *appended,
               uint32_t *end) {
    if (dev == nullptr || f_ctrl == nullptr || path == nullptr || appended == nullptr ||
        end == nullptr)
        return EBADARG;
    if (strcmp(path, "/") == 0) return EFDAE;
    // fat_write counts in int
    if (data_len > uint32_t{INT32_MAX} || (data_len > 0 && data == nullptr)) return EBADARG;
    file_at file;
    int r = parsing_file(dev, f_ctrl, path, ACT_WRITE, &file);
    if (r != 0) return r;
    const uint32_t len = file.e.len;
    *appended = 0;
    *end = len;
    // someone else's append came first: nothing lands where it was not meant
    if ((at != FAT_AT_END && at != len) || data_len == 0) return 0;

    r = append_resolved(dev, f_ctrl, &file, data, data_len);
    if (r == ENMSD) {
        // the copy is as it was before the write: what fits still goes
        const uint64_t room = room_after(f_ctrl, len);
        if (room == 0) return ENMSD;
        data_len = static_cast<uint32_t>(room);  // less than data_len was
        r = append_resolved(dev, f_ctrl, &file, data, data_len);
    }
    if (r != 0) return r;
    *appended = data_len;
    *end = len + data_len;
    return 0;
}
