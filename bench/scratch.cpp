#include "scratch.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fat.h"

namespace {

constexpr uint32_t ALPHABET = 26;

std::string percent(uint64_t part, uint64_t whole) {
    char buf[32];
    snprintf(buf, sizeof buf, "%.1f%%", whole ? 100.0 * double(part) / double(whole) : 0.0);
    return buf;
}

// Pages of the file in the page cache, by mincore over a mapping of it.
uint64_t cached_bytes(int fd, uint64_t size) {
    if (size == 0) return 0;
    void *p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 0;
    const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((size + page - 1) / page);
    uint64_t cached = 0;
    if (mincore(p, size, in.data()) == 0)
        for (const unsigned char c : in) cached += (c & 1) ? page : 0;
    munmap(p, size);
    return std::min(cached, size);
}

// The three ways an image can stand before its first use, which the page
// cache treats differently: its pages written (and still cached), its space
// reserved but never written, or holes.
const char *standing(uint64_t allocated, uint64_t cached, uint64_t size) {
    if (size == 0) return "empty";
    if (cached * 10 >= size * 9) return "written through the page cache";
    if (allocated * 10 >= size * 9) return "space reserved, mostly unwritten and uncached";
    if (allocated * 10 <= size) return "sparse, mostly holes";
    return "partly allocated";
}

}  // namespace

const std::string &scratch_dir() {
    static std::string dir = [] {
        std::string tmpl = std::string(DVOL_BENCH_DIR) + "/scratch-XXXXXX";
        std::filesystem::create_directories(DVOL_BENCH_DIR);
        return mkdtemp(tmpl.data()) == nullptr ? std::string() : tmpl;
    }();
    return dir;
}

void scratch_remove() {
    if (scratch_dir().empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(scratch_dir(), ec);
}

std::string scratch_subdir(const std::string &name) {
    if (scratch_dir().empty()) return "";
    const std::string path = scratch_dir() + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return std::filesystem::create_directories(path, ec) ? path : "";
}

void scratch_drop(const std::string &path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

bool make_image(const std::string &path, int block_size, uint32_t num_block) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const fat_device dev = fat_device_fd(fd);
    const int r = fat_format(&dev, block_size, num_block);
    return close(fd) == 0 && r == 0;
}

namespace {

int no_sync(const fat_device *) { return 0; }

}  // namespace

fat_device fat_device_fd_unsynced(int fd) {
    fat_device dev = fat_device_fd(fd);
    dev.sync = no_sync;
    return dev;
}

bool mount_image(mounted_image *m, const std::string &path, barriers b) {
    m->fd = fat_image_open(path.c_str());
    m->dev = b == barriers::synced ? fat_device_fd(m->fd) : fat_device_fd_unsynced(m->fd);
    if (m->fd >= 0 && mount_fat(&m->dev, &m->ctrl) == 0) {
        // the benchmark holds its image alone, as the server does under its
        // lock, so the volume may answer from what it remembers
        m->ctrl.sole = true;
        return true;
    }
    unmount_image(m);
    return false;
}

void unmount_image(mounted_image *m) {
    fat_unmount(&m->ctrl);
    m->ctrl = fat_ctrl{};
    if (m->fd >= 0) close(m->fd);
    m->fd = -1;
    m->dev = fat_device{};
}

std::string file_state(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return "unreadable";
    }
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t allocated = uint64_t(st.st_blocks) * 512;
    const uint64_t cached = cached_bytes(fd, size);
    close(fd);
    return std::to_string(size) + " bytes, " + percent(std::min(allocated, size), size) +
           " allocated, " + percent(cached, size) + " in the page cache: " +
           standing(std::min(allocated, size), cached, size);
}

const char *piece(uint64_t k) {
    // one pattern long enough for every phase of the alphabet, so that piece
    // k starts where the bytes before it left off
    static const std::vector<char> pattern = [] {
        std::vector<char> p(PIECE + ALPHABET);
        for (size_t i = 0; i < p.size(); i++) p[i] = char('a' + i % ALPHABET);
        return p;
    }();
    return pattern.data() + (k * PIECE) % ALPHABET;
}

std::vector<char> pattern_bytes(uint64_t at, size_t n) {
    std::vector<char> p(n);
    for (size_t i = 0; i < n; i++) p[i] = char('a' + (at + i) % ALPHABET);
    return p;
}
