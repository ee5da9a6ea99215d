/*
 * Simulates a write-back cache in memory and builds the images a power cut could leave. A write
 * changes the cached image at once and is also queued; a sync copies the cached image over the
 * durable one and empties the queue. For a cut, the queue is split into sector pieces, and a
 * chosen subset is laid over the durable image.
 */
#include "power.h"

#include <algorithm>
#include <cstring>

namespace {

PowerDisk *disk_of(const fat_device *dev) { return static_cast<PowerDisk *>(dev->ctx); }

ssize_t power_read_at(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    const std::string &c = disk_of(dev)->cached;
    if (at >= c.size()) return 0;
    const size_t got = std::min<uint64_t>(n, c.size() - at);
    memcpy(buf, c.data() + at, got);
    return ssize_t(got);
}

void lay(std::string &image, uint64_t at, const std::string &bytes) {
    // an image never grows: what lies past its end is not there
    if (at >= image.size()) return;
    const size_t n = std::min<uint64_t>(bytes.size(), image.size() - at);
    memcpy(image.data() + at, bytes.data(), n);
}

ssize_t power_write_at(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    PowerDisk *d = disk_of(dev);
    const std::string bytes(static_cast<const char *>(buf), n);
    lay(d->cached, at, bytes);
    // Queued whole even where it runs past the image's end; lay clips it again when a cut is
    // built.
    d->pending.push_back({.at = at, .bytes = bytes});
    return ssize_t(n);
}

int power_sync(const fat_device *dev) {
    PowerDisk *d = disk_of(dev);
    // Copy and clear belong together: durable with all of pending laid on it in order must equal
    // cached.
    d->durable = d->cached;
    d->pending.clear();
    d->syncs++;
    return 0;
}

}  // namespace

fat_device power_device(PowerDisk *disk) {
    return fat_device{.read_at = power_read_at,
                      .write_at = power_write_at,
                      .sync = power_sync,
                      .fd = -1,
                      .ctx = disk};
}

std::vector<PowerPiece> pending_pieces(const PowerDisk &disk) {
    constexpr uint64_t SECTOR = 512;  // within a 4 KiB page, so pages split too
    std::vector<PowerPiece> pieces;
    for (const PowerDisk::Write &w : disk.pending) {
        for (uint64_t at = w.at; at < w.at + w.bytes.size();) {
            // The next sector boundary or the write's end, whichever is first: 600 bytes at 500
            // give 500-512, 512-1024 and 1024-1100.
            const uint64_t end = std::min(w.at + w.bytes.size(), (at / SECTOR + 1) * SECTOR);
            pieces.push_back({.at = at, .bytes = w.bytes.substr(at - w.at, end - at)});
            at = end;
        }
    }
    return pieces;
}

std::string after_cut(const PowerDisk &disk, const std::vector<PowerPiece> &pieces,
                      const std::vector<bool> &chosen) {
    std::string image = disk.durable;
    for (size_t i = 0; i < pieces.size(); i++)
        if (chosen[i]) lay(image, pieces[i].at, pieces[i].bytes);
    return image;
}

std::vector<std::vector<bool>> cut_subsets(size_t n, uint32_t seed, size_t sample) {
    std::vector<std::vector<bool>> subsets;
    if (n <= 12) {
        // At most 4096 masks; n = 0 still gives one empty subset, the durable image alone.
        for (uint32_t mask = 0; mask < (1u << n); mask++) {
            std::vector<bool> s(n);
            for (size_t i = 0; i < n; i++) s[i] = (mask >> i) & 1;
            subsets.push_back(std::move(s));
        }
        return subsets;
    }
    subsets.push_back(std::vector<bool>(n, false));
    subsets.push_back(std::vector<bool>(n, true));
    std::mt19937 pick(seed);
    // Starts at 2 for the two fixed subsets above, returned even when sample is smaller.
    for (size_t k = 2; k < sample; k++) {
        std::vector<bool> s(n);
        // every density, from a few pieces to nearly all
        const uint32_t keep = pick() % 101;
        // A keep of 0 drops every piece, 100 keeps them all.
        for (size_t i = 0; i < n; i++) s[i] = pick() % 100 < keep;
        subsets.push_back(std::move(s));
    }
    return subsets;
}
