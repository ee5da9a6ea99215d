// Reading an image for inspection: the header, the length, the FAT and,
// after the walk, the accounting of every block.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "scan.h"

namespace {

// every problem of the image as a whole is the header's or its length's
void image_problem(scan_volume *vol, std::string what) {
    vol->problems.push_back({vol->image, false, 0, std::move(what), true, true});
}

void image_mend(scan_volume *vol, mend_kind kind, std::string what) {
    scan_mend m{.kind = kind, .path = vol->image, .what = std::move(what)};
    vol->mends.push_back(std::move(m));
}

void block_problem(scan_volume *vol, uint32_t block, std::string what, bool damage) {
    vol->problems.push_back({vol->image, true, block, std::move(what), damage});
}

std::string byte_text(unsigned char c) {
    char text[8];
    snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// The refusals of the mount, each said in its own words; and a type byte
// that no formatter writes, which the mount lets pass but which says the
// image is not a volume as dvol_create makes it (the walk still goes on).
bool header_sound(scan_volume *vol) {
    const boot_sector &h = vol->header;
    if (h.fs_type != 'F') {
        const std::string was = byte_text(static_cast<unsigned char>(h.fs_type));
        image_problem(vol, "type byte is " + was + ", not 'F'");
        image_mend(vol, MEND_TYPE, "type byte " + was + " set to 'F'");
    }
    if (!block_size_allowed(h.block_size)) {
        image_problem(vol, "block size " + std::to_string(h.block_size) +
                               " is not 128, 1024, 2048 or 4096");
        return false;
    }
    if (h.num_block == 0) {
        image_problem(vol, "block count is 0");
        return false;
    }
    if (!image_fits(h.block_size, h.num_block)) {
        image_problem(vol, "header describes " +
                               std::to_string(image_size(h.block_size, h.num_block)) +
                               " bytes, more than 4 GiB");
        return false;
    }
    return true;
}

void report_lost_run(scan_volume *vol, uint32_t first, uint32_t count) {
    std::string what = "lost: " + scan_count(count, "block", "blocks") +
                       " in use that nothing reaches";
    if (count > 1)
        what += " (" + std::to_string(first) + " to " + std::to_string(first + count - 1) + ")";
    block_problem(vol, first, std::move(what), false);
}

// Every block is exactly one of: needed by what the tree reaches, free, or
// lost (in use, not needed). The walk has marked what it reached.
void account_blocks(scan_volume *vol, const uint32_t *fat) {
    const uint32_t n = vol->header.num_block;
    uint32_t run_first = 0, run_count = 0;
    for (uint32_t b = 0; b < n; b++) {
        char &k = vol->kind[b];
        const bool unreached_in_use = k == KIND_FREE && fat[b] != FAT_FREE;
        if (unreached_in_use) k = KIND_LOST;
        if (k == KIND_FREE) vol->free_blocks++;
        else if (k == KIND_LOST) vol->lost++;
        else vol->used++;
        if (unreached_in_use) {
            if (run_count == 0) run_first = b;
            run_count++;
            continue;
        }
        if (run_count > 0) report_lost_run(vol, run_first, run_count);
        run_count = 0;
    }
    if (run_count > 0) report_lost_run(vol, run_first, run_count);
}

std::string system_reason(const char *doing) {
    return std::string(doing) + ": " + strerror(errno);
}

// Walks of a served image at most: a server busy with changes that take
// blocks may change its FAT during every one of them; the last is reported
// (its warning says the figures may be changing).
constexpr int SERVED_ROUNDS = 4;

// Whether the FAT on fd still holds what vol's walk followed.
bool fat_reads_the_same(int fd, const scan_volume &vol) {
    std::vector<uint32_t> again(vol.fat.size());
    const fat_device dev = fat_device_fd(fd);
    return device_read(&dev, again.data(), again.size() * sizeof(uint32_t), HEADER_SIZE) &&
           again == vol.fat;
}

}  // namespace

std::string scan_count(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

void scan_loaded(const fat_device *dev, uint64_t length, const boot_sector &header,
                 const uint32_t *fat, scan_volume *vol) {
    vol->header = header;
    vol->length = length;
    vol->kind.assign(header.num_block, KIND_FREE);
    scan_walk(dev, fat, vol);
    account_blocks(vol, fat);
    vol->walked = true;
}

int scan_fd(int fd, scan_volume *vol, std::string *why) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = system_reason("cannot read");
        return SCAN_UNREADABLE;
    }
    const fat_device dev = fat_device_fd(fd);
    // a short count is an image that ends inside its header, -1 a failure
    const ssize_t got = dev.read_at(&dev, &vol->header, sizeof vol->header, 0);
    if (got < 0) {
        *why = system_reason("cannot read");
        return SCAN_UNREADABLE;
    }
    if (size_t(got) < sizeof vol->header) {
        *why = scan_count(uint64_t(st.st_size), "byte", "bytes") +
               ", shorter than the 12-byte header";
        return SCAN_UNREADABLE;
    }
    vol->length = uint64_t(st.st_size);
    if (!header_sound(vol)) return 0;

    const boot_sector &h = vol->header;
    const uint64_t expected = image_size(h.block_size, h.num_block);
    if (vol->length != expected) {
        image_problem(vol, "image is " + std::to_string(vol->length) + " bytes, header says " +
                               std::to_string(expected));
        image_mend(vol, MEND_LENGTH, (vol->length < expected ? "extended from " : "cut from ") +
                                         std::to_string(vol->length) + " to " +
                                         std::to_string(expected) + " bytes");
    }
    // without the whole FAT no chain can be followed
    if (vol->length < blk_base_for(h.num_block)) return 0;

    vol->fat.resize(h.num_block);
    if (!device_read(&dev, vol->fat.data(), size_t{h.num_block} * sizeof(uint32_t),
                     HEADER_SIZE)) {
        *why = system_reason("cannot read the FAT");
        return SCAN_UNREADABLE;
    }
    scan_loaded(&dev, vol->length, h, vol->fat.data(), vol);
    return 0;
}

int scan_image(const char *image, scan_volume *vol, std::string *why) {
    vol->image = image;
    const image_fd file(image, O_RDONLY);
    if (file.fd < 0) {
        *why = system_reason("cannot open");
        return SCAN_UNREADABLE;
    }
    // a server keeps its image locked while it serves; the scan only looks,
    // and says so. The lock is only tried: held while the scan reads, it
    // would turn away a server that starts meanwhile
    bool served = false;
    if (flock(file.fd, LOCK_SH | LOCK_NB) == 0) flock(file.fd, LOCK_UN);
    else served = errno == EWOULDBLOCK;
    // A served image may change between the FAT's read and the entries'
    // reads; every change that takes a block writes the FAT first, so the
    // entries may then name blocks that the FAT read before calls free,
    // which is no damage of the image. A FAT that reads the same after the
    // walk saw no such change; one that differs is read again, with the
    // whole walk.
    for (int round = 1;; round++) {
        *vol = scan_volume{};
        vol->image = image;
        vol->served = served;
        const int r = scan_fd(file.fd, vol, why);
        if (r != 0 || !served || !vol->walked || round == SERVED_ROUNDS) return r;
        if (fat_reads_the_same(file.fd, *vol)) return r;
    }
}

const scan_problem *scan_first_damage(const scan_volume *vol) {
    for (const scan_problem &p : vol->problems)
        if (p.damage && !p.header) return &p;
    return nullptr;
}
