// The batch device: first steps through at once, later steps held until
// the batch of changes ends.
#include "batch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

fat_batch *batch_of(const fat_device *dev) { return static_cast<fat_batch *>(dev->ctx); }

bool overlaps(const held_write &w, uint64_t at, size_t n) {
    return at < w.at + w.bytes.size() && w.at < at + n;
}

ssize_t batch_read_at(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    fat_batch *b = batch_of(dev);
    const ssize_t got = b->below->read_at(b->below, buf, n, at);
    if (got <= 0) return got;
    // what the batch has written over these bytes, in the order written
    for (const held_write &w : b->held) {
        if (!overlaps(w, at, size_t(got))) continue;
        const uint64_t from = std::max(at, w.at);
        const uint64_t to = std::min(at + uint64_t(got), w.at + w.bytes.size());
        memcpy(static_cast<char *>(buf) + (from - at), w.bytes.data() + (from - w.at),
               size_t(to - from));
    }
    return got;
}

// The held writes of one step as few writes as their places allow: writes
// that overlap or touch become one, its bytes those of the last held
// write over each (the order the batch wrote them in). The writes of one
// step may land in any order: a sync stands only between steps.
std::vector<held_write> joined(const std::vector<held_write> &held, unsigned step) {
    std::vector<size_t> order;  // the step's writes, by place
    for (size_t k = 0; k < held.size(); k++)
        if (held[k].step == step) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return held[a].at < held[b].at; });
    std::vector<held_write> out;
    for (size_t i = 0; i < order.size();) {
        const uint64_t from = held[order[i]].at;
        uint64_t to = from + held[order[i]].bytes.size();
        size_t j = i + 1;
        while (j < order.size() && held[order[j]].at <= to) {
            to = std::max(to, held[order[j]].at + held[order[j]].bytes.size());
            j++;
        }
        std::vector<size_t> group(order.begin() + long(i), order.begin() + long(j));
        std::sort(group.begin(), group.end());  // back in the order written
        held_write w{.at = from, .bytes = std::string(size_t(to - from), '\0'), .step = step};
        for (const size_t k : group)
            memcpy(w.bytes.data() + (held[k].at - from), held[k].bytes.data(), held[k].bytes.size());
        out.push_back(std::move(w));
        i = j;
    }
    return out;
}

// Lays down the held writes: true when every one landed whole and every
// sync succeeded.
bool lay_down(fat_batch *b, bool last_sync) {
    bool ok = true;
    for (unsigned step = 1; step <= 2; step++) {
        const std::vector<held_write> writes = joined(b->held, step);
        // what comes before this step must be on the disk first
        if (!writes.empty() && b->unsynced) ok = device_sync(b->below) && ok;
        for (const held_write &w : writes) {
            ok = device_write(b->below, w.bytes.data(), w.bytes.size(), w.at) && ok;
            b->unsynced = true;
        }
    }
    b->held.clear();
    if (last_sync && b->unsynced) ok = device_sync(b->below) && ok;
    // after a failure nothing is known to be durable
    if (last_sync && ok) b->unsynced = false;
    return ok;
}

ssize_t batch_write_at(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    fat_batch *b = batch_of(dev);
    if (b->step == 0) {
        // a first step over bytes the batch still holds (only a damaged image
        // lays a chain across another's) must land after them
        if (std::any_of(b->held.begin(), b->held.end(),
                        [&](const held_write &w) { return overlaps(w, at, n); }) &&
            !lay_down(b, true))
            return -1;
        const ssize_t put = b->below->write_at(b->below, buf, n, at);
        b->unsynced = true;
        return put;
    }
    b->held.push_back(held_write{
        .at = at, .bytes = std::string(static_cast<const char *>(buf), n), .step = b->step});
    return ssize_t(n);
}

// A barrier inside a change: its next writes belong to the next step.
int batch_sync(const fat_device *dev) {
    fat_batch *b = batch_of(dev);
    if (b->step < 2) b->step++;
    return 0;
}

}  // namespace

fat_device fat_batch_device(fat_batch *b) {
    return fat_device{.read_at = batch_read_at,
                      .write_at = batch_write_at,
                      .sync = batch_sync,
                      .fd = b->below->fd,
                      .ctx = b};
}

void fat_batch_change(fat_batch *b) { b->step = 0; }

bool fat_batch_end(fat_batch *b, bool last_sync) {
    b->step = 0;
    return lay_down(b, last_sync);
}
