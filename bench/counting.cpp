/*
 * Puts a counter between a caller and a fat_device. counting_wrap fills dev with the three
 * functions here and points its ctx at the wrapper; each call finds the wrapper through ctx, adds
 * one to its count, then forwards to inner and returns the result unchanged.
 */
#include "counting.h"

namespace {

counting_device *counter_of(const fat_device *dev) {
    return static_cast<counting_device *>(dev->ctx);
}

ssize_t counted_read_at(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    counting_device *c = counter_of(dev);
    // Counted before the call is made, so a failed one counts too.
    c->calls.reads++;
    // inner gets its own address, so the device beneath sees its own ctx, not the wrapper's.
    return c->inner.read_at(&c->inner, buf, n, at);
}

ssize_t counted_write_at(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    counting_device *c = counter_of(dev);
    c->calls.writes++;
    return c->inner.write_at(&c->inner, buf, n, at);
}

int counted_sync(const fat_device *dev) {
    counting_device *c = counter_of(dev);
    c->calls.syncs++;
    return c->inner.sync(&c->inner);
}

}  // namespace

void counting_wrap(counting_device *c, const fat_device &inner) {
    c->inner = inner;
    c->calls = device_calls{};
    // the descriptor shows through, so that the operations that reserve
    // space by it do so here too
    c->dev = fat_device{.read_at = counted_read_at,
                        .write_at = counted_write_at,
                        .sync = counted_sync,
                        .fd = inner.fd,
                        .ctx = c};
}

device_calls calls_since(const device_calls &before, const device_calls &after) {
    return device_calls{.reads = after.reads - before.reads,
                        .writes = after.writes - before.writes,
                        .syncs = after.syncs - before.syncs};
}
