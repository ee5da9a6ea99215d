// The image's records as they lie on disk, its constants and the volume's
// result codes: all that the formatter and the checker share with the
// library, without its operations (geometry.h has the layout's numbers).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "geometry.h"

constexpr int MAX_LEN_NAME = 8;
constexpr char DIR_ENTRY_BUSY = 1;
constexpr char SUB_ENTRY = 3;
constexpr char FILE_ENTRY = 2;

constexpr uint32_t ENTRY_SIZE = 20;
constexpr uint32_t FAT_FREE = 0;
constexpr uint32_t FAT_EOC = 0xFFFFFFFF;  // in use, last block of its chain

// Whether c is a control byte (below 0x20, or 0x7F), which no name may
// hold: it would lie where the name is shown (a newline, an escape
// sequence on a terminal) and a tab would split a tab-joined listing. The
// volume refuses such a new name; the checker calls a stored one damage.
constexpr bool name_byte_is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Entry positions of a directory's first block; every further block of the
// chain holds one entry fewer.
constexpr uint32_t MAX_ENTRY(int32_t block_size) {
    return static_cast<uint32_t>(block_size) / ENTRY_SIZE;
}

// Result codes.
constexpr int ESYS = -1;      // allocation failed, errno says why
constexpr int ENTL = -2;      // name longer than MAX_LEN_NAME
constexpr int ERFCD = -3;     // header/FAT unreadable, damaged link or index
constexpr int ERBD = -4;      // reading or rewriting an entry or data failed
constexpr int ENSFD = -5;     // no such file or directory
constexpr int EFDAE = -6;     // already exists (also "/", ".", ".." as new names)
constexpr int ENMSD = -7;     // no free block left
constexpr int EWFCD = -8;     // writing the FAT, header or a new entry failed
// no operation returns EWBD: a failed data write is ERBD and a failed new
// entry EWFCD. The code keeps its number and dvolerror its message, so that
// -10 stays EBADARG and a caller printing any code in the table still can.
constexpr int EWBD = -9;      // block write failure
constexpr int EBADARG = -10;  // missing argument, relative path, control byte in a new name

// ---- The records, as they lie in the image ----

// The header, the FAT and every entry go to the image and come back as they
// lie in memory, whole: the image's little-endian order is the host's.
static_assert(std::endian::native == std::endian::little);

struct boot_sector {
    char fs_type;       // 'F'
    char gap[3];        // carries nothing
    int32_t block_size;
    uint32_t num_block;
};
static_assert(sizeof(boot_sector) == HEADER_SIZE);
static_assert(offsetof(boot_sector, fs_type) == 0);
static_assert(offsetof(boot_sector, block_size) == 4);
static_assert(offsetof(boot_sector, num_block) == 8);

struct dir_entry {
    char used;       // DIR_ENTRY_BUSY in every entry written
    char name[9];    // NUL-terminated, zero-padded
    char attr;       // SUB_ENTRY or FILE_ENTRY
    char gap;        // carries nothing
    uint32_t index;  // first block; 0 for a file without data
    uint32_t len;    // file: bytes; ".": 20 * entries; other directory entries: 40
};
static_assert(sizeof(dir_entry) == ENTRY_SIZE);
static_assert(offsetof(dir_entry, used) == 0);
static_assert(offsetof(dir_entry, name) == 1);
static_assert(offsetof(dir_entry, attr) == 10);
static_assert(offsetof(dir_entry, index) == 12);
static_assert(offsetof(dir_entry, len) == 16);
