// The device: the one way to the image. Every call says where it reads or
// writes, none leaves a position standing for the next, and the sync is the
// one barrier that the order of a change's writes can hang on.
//
// A record of three functions over a backing: a file descriptor (pread,
// pwrite, fdatasync) for the programs, or a test's own (an image in
// memory, a disk that loses power), or the batch device (batch.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct fat_device {
    // Moves up to n bytes between buf and the image from offset at: the
    // count moved, fewer than n only at the image's end or when a write
    // fails part way, or -1 with errno set when nothing moved. One call
    // of the device, however many system calls it takes.
    ssize_t (*read_at)(const fat_device *dev, void *buf, size_t n, uint64_t at);
    ssize_t (*write_at)(const fat_device *dev, const void *buf, size_t n, uint64_t at);
    // Makes every write that returned before it durable: 0, or -1 with
    // errno set (nothing may be durable then). What the operations rely on
    // is weaker: that no write after the sync lands before a write ahead
    // of it. The batch device (batch.h) keeps only that promise: its sync
    // ends a step of the change, and durability comes at the batch's end.
    int (*sync)(const fat_device *dev);
    int fd = -1;            // the descriptor of the image, -1 when none is known
    void *ctx = nullptr;    // the backing's own: the stream, or a test's record
};

// A device over an open descriptor, which stays the caller's.
fat_device fat_device_fd(int fd);

// Opens the image file at path for reading and writing: the descriptor
// (close-on-exec), or -1 with errno set.
int fat_image_open(const char *path);

// The whole of n bytes moved, or false.
bool device_read(const fat_device *dev, void *buf, size_t n, uint64_t at);
bool device_write(const fat_device *dev, const void *buf, size_t n, uint64_t at);
// The device's sync: true when it succeeded.
bool device_sync(const fat_device *dev);
