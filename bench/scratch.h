// The run's scratch folder, beside the build on the same disk, and the
// images and host files that the benchmarks make in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat.h"

// The folder, made on first use under the build's bench folder; "" when
// it cannot be made.
const std::string &scratch_dir();
// Removes the folder with everything in it.
void scratch_remove();
// A new empty folder in the scratch folder: its path, or "".
std::string scratch_subdir(const std::string &name);
// Removes a file or folder of the scratch folder, whatever it holds.
void scratch_drop(const std::string &path);

// Formats a fresh image at path as dvol_create does (fat_format through
// the descriptor of a new file, then closed): true on success.
bool make_image(const std::string &path, int block_size, uint32_t num_block);

// How a mounted image's barriers reach the disk: every sync an fdatasync
// (fat_device_fd as a library caller has it), or no sync at all, as the
// server runs in --sync off mode (the page cache decides), for the figures
// of the library's own work against host calls that do not sync either.
enum class barriers { synced, none };

// The descriptor's device with a sync that does nothing.
fat_device fat_device_fd_unsynced(int fd);

// An image opened as the server opens it (fat_image_open, through the
// descriptor) and mounted as the server mounts it, the sole holder of the
// image (ctrl.sole); unmount closes and releases it.
struct mounted_image {
    int fd = -1;
    fat_device dev{};
    fat_ctrl ctrl{};
};
// True when it mounted; false otherwise, nothing then left open.
bool mount_image(mounted_image *m, const std::string &path, barriers b);
void unmount_image(mounted_image *m);

// How the file at path stands right now: its size, how much of it the host
// file system has allocated, how much of it lies in the page cache, and
// what that makes it (written, reserved, sparse).
std::string file_state(const std::string &path);

// The 4 KiB pieces that every benchmark writes and reads back: piece k of a
// file, never a zero byte (a "W" body ends at its first zero).
constexpr uint32_t PIECE = 4096;
const char *piece(uint64_t k);
// The same bytes as pieces, n of them from offset at: for writing a file
// in larger pieces that reads back as the 4 KiB ones.
std::vector<char> pattern_bytes(uint64_t at, size_t n);
