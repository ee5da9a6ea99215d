// An independent, read-only reading of a volume image: its header, its FAT
// and a walk of its tree from the root, with every problem found on the way
// and the change that would mend each. Shared by dvol_fsck (which reports
// the problems and, asked to, makes the changes), dvol_info (which shows the
// space and the tree) and the server (which refuses to serve damage). It
// never writes to the image and never trusts a number read from it: every
// block index is checked against num_block, and each block is claimed by at
// most one chain, so the walk ends on any image in time linear in its
// blocks and entries, in memory bounded by them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device.h"
#include "records.h"

// An image's descriptor, open for as long as the record lives (-1 when the
// open failed, errno set): the scan reads through one open O_RDONLY, the
// repair writes through one open O_RDWR.
struct image_fd {
    int fd;
    image_fd(const char *path, int flags) : fd(open(path, flags | O_CLOEXEC)) {}
    ~image_fd() {
        if (fd >= 0) close(fd);
    }
    image_fd(const image_fd &) = delete;
    image_fd &operator=(const image_fd &) = delete;
};

// What a block is, as the map shows it.
enum block_kind : char {
    KIND_FREE = '.',
    KIND_DIR = 'd',
    KIND_FILE = 'f',
    KIND_LOST = 'x',  // in use but not needed by anything reached
};

constexpr uint32_t NO_NODE = 0xFFFFFFFF;

struct scan_problem {
    std::string path;    // the entry's volume path, or the image's name
    bool has_block;      // whether block names where it lies
    uint32_t block;
    std::string what;
    bool damage;         // false: lost space, a warning only
    // the header or the image's length, which the mount judges itself (the
    // server refuses some, serves others): not the tree or the FAT
    bool header = false;
};

// A change that mends a damage or gives lost space back, as dvol_fsck
// --repair makes it. Entries are changed field by field, so that two
// changes of one entry both hold; every block that the scan calls lost
// (kind KIND_LOST) is freed after all of them, and needs no change here.
enum mend_kind : char {
    MEND_NAME,    // the entry at `at` gets a safe name, unique in directory dir
    MEND_VOID,    // the entry at `at` becomes an empty file (index 0, len 0)
                  //   under a safe name unique in directory dir
    MEND_EMPTY,   // the file entry at `at` keeps its name; index 0, len 0
    MEND_LEN,     // the entry at `at` gets len value
    MEND_ENTRY,   // the entry at `at` becomes entry (a "." or "..")
    MEND_LINK,    // FAT entry block becomes value (an end of chain)
    MEND_TYPE,    // the header's type byte becomes 'F'
    MEND_LENGTH,  // the image gets the length that its header states
};

struct scan_mend {
    mend_kind kind;
    std::string path;  // the path the change is said under (as problems)
    std::string what;  // what it does; MEND_NAME and MEND_VOID end with
                       //   "to" or "named", for the new name to follow
    uint64_t at = 0;
    uint32_t dir = 0;
    uint32_t block = 0;
    uint32_t value = 0;
    dir_entry entry{};
};

// One directory or file reached from the root; nodes[0] is the root.
struct scan_node {
    uint32_t parent;       // node id; the root is its own parent
    char name[10];         // as stored (9 bytes), always terminated here
    char attr;             // SUB_ENTRY or FILE_ENTRY
    uint32_t first;        // index of its entry (a directory: of its ".")
    uint64_t entry_at;     // image offset of its entry (the root: of its ".")
    uint32_t len;          // a file: bytes; a directory: its "." len
    uint32_t blocks;       // blocks of its chain that it holds
    uint32_t child_begin;  // a directory walked: its entries are nodes
    uint32_t child_end;    //   child_begin .. child_end - 1, in disk order
};

struct scan_volume {
    std::string image;             // the image's name as given
    bool served = false;           // a server holds the image: figures may change
    boot_sector header{};
    uint64_t length = 0;           // bytes of the image file
    bool walked = false;           // header sound and FAT read: all below set
    std::vector<uint32_t> fat;
    std::vector<char> kind;        // a block_kind per block
    std::vector<scan_node> nodes;
    std::vector<scan_problem> problems;
    std::vector<scan_mend> mends;  // in the order the walk found the damage
    uint64_t directories = 0, files = 0, file_bytes = 0;
    uint64_t used = 0, free_blocks = 0, lost = 0;  // a partition of the blocks
    uint32_t largest = NO_NODE;    // the largest file's node
};

constexpr int SCAN_UNREADABLE = -1;

// Reads and checks the image named image into *vol. 0 when the image could
// be read (vol->problems lists what is wrong; vol->walked says whether the
// tree could be walked); SCAN_UNREADABLE when it is missing, unreadable
// or shorter than its header, with the reason in *why.
int scan_image(const char *image, scan_volume *vol, std::string *why);

// The walk of scan_image over an image already open on dev, length bytes
// long, whose header the caller has read and found sound and whose FAT it
// holds (a mount's): fat holds header.num_block links and is only looked at
// while the call runs; vol->fat stays empty, vol->image is the caller's.
void scan_loaded(const fat_device *dev, uint64_t length, const boot_sector &header,
                 const uint32_t *fat, scan_volume *vol);

// scan_image over an image already open on fd (the repair's, which holds it
// locked), vol->image set by the caller.
int scan_fd(int fd, scan_volume *vol, std::string *why);

// The first damage that the tree or the FAT holds (header judgements left to
// the mount), or null when there is none.
const scan_problem *scan_first_damage(const scan_volume *vol);

// Walks the tree from the root, reading its directories' blocks from dev at
// their offsets, and judges every FAT link of fat, each under the path whose
// chain holds it (called once the FAT is in). Only reads.
void scan_walk(const fat_device *dev, const uint32_t *fat, scan_volume *vol);

// A problem as one line shows it: "/d/f: block 3: what", or "/d/f: what"
// when no block names where it lies.
std::string scan_problem_text(const scan_problem &p);

// The volume path of a node, with unprintable name bytes as \xNN.
std::string scan_path(const scan_volume *vol, uint32_t node);
// A stored name, printable, as scan_path shows it.
std::string scan_name(const char *name);

// The directory node that an absolute volume path names, or NO_NODE.
uint32_t scan_lookup(const scan_volume *vol, const std::string &path);

// "1 block", "3 blocks".
std::string scan_count(uint64_t n, const char *one, const char *many);
