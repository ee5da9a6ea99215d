// Writes that flow: a file opened for writing has a window, the bytes the
// mount has answered for and the server has not yet acknowledged. Its own
// sender thread hands them to the server in the order they were written,
// one append at a time, while the kernel brings the next pieces; a write
// waits only when the window is full. A failure of a queued append (no
// room, the server gone, an append that landed short) sticks to the window
// and is the answer of every later write, flush and fsync of that open
// file: nothing the server acknowledged is lost, and nothing the mount
// answered for is lost unsaid.
//
// A read, getattr or listing by this mount of a file with queued writes
// waits for them first (windows_wait_path, windows_wait_under), so the
// mount reads what it wrote.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "dvol_mount_link.h"

// The most one write request of the kernel carries (max_write; its pages,
// 256, are the most a request may have).
constexpr size_t KERNEL_PIECE = 1 << 20;
// The most bytes one open file may have queued: a few of the kernel's
// pieces, enough that the server never waits for the kernel.
constexpr size_t WINDOW_BYTES = 4 * KERNEL_PIECE;
// An O_APPEND write of up to a piece that does not begin on a page spans
// one page more than a request holds, and the kernel sends it as two
// requests, the second once the first is answered. A piece that may be
// such a first part (less than a piece by less than a page) is held back
// this long for its rest, so that the two go as one append; the rest comes
// within microseconds, and the wait is long enough for a loaded machine.
// The next write, a read, fsync or close of the file sends it at once.
constexpr auto APPEND_REST_WAIT = std::chrono::milliseconds(250);

// One write answered and not yet sent: its bytes, the window's own.
struct window_piece {
    uint32_t at;          // the offset, or APPEND_AT_END
    uint64_t kernel_off;  // where the kernel put it (an append's rest follows it)
    std::unique_ptr<char, decltype(&free)> data;
    size_t size;
    bool held;  // waiting for its rest, until `until`
    std::chrono::steady_clock::time_point until;
};

// Lock rule: `m` guards every field below it; the front piece of `queue`
// is read by the sender without the lock while it is sent (a deque's
// push_back leaves references to its elements in place), and only the
// sender removes it. A held piece is the last one and is never being
// sent: only it may grow by its rest.
struct write_windows;

struct write_window {
    std::string path;  // the file's path: files are never renamed
    write_windows *all;  // the registry it is in, with the file's other windows
    bool append;       // opened with O_APPEND: every write goes to the end
    mount_link *link;
    std::mutex m;
    std::condition_variable changed;  // a piece queued or settled, a stop
    std::deque<window_piece> queue;
    size_t queued_bytes = 0;
    uint64_t queued_count = 0;   // pieces ever queued
    uint64_t settled_count = 0;  // of them, sent and answered or dropped
    // where the file ends once every queued piece has landed, when known
    // (an answered write ended there): a write there can be queued
    bool end_known = false;
    uint64_t end = 0;
    int error = 0;  // the first failure of a queued piece, a negative errno
    bool stopping = false;
    std::thread sender;  // started with the first queued piece
};

// Every window of the mount, by path (one per open file for writing), and
// the files open to be read through the page cache, by path with their
// count of opens. A file is read through the page cache only while it has
// no window, and a write to a file read so waits until the server has it
// (window_settle): then no queued write is ever missing from a page the
// kernel keeps, and a read through the page cache never waits for a write
// (which waits for this mount's acknowledgement of its notice, which
// waits for the pages the read holds).
// Lock rule: `m` guards `open` and `cached`; it is never held while a
// window's own lock is waited on.
struct write_windows {
    std::mutex m;
    std::unordered_multimap<std::string, std::shared_ptr<write_window>> open;
    std::unordered_map<std::string, unsigned> cached;
};

// A new window for path, registered: the window (owned by all, released
// by window_close), or null when there is no memory for it.
write_window *window_open(write_windows *all, mount_link *l, const char *path, bool append);
// Waits for the window's pieces, stops its sender and forgets it: its
// error (0 or a negative errno), which is then no one's to report.
int window_close(write_windows *all, write_window *w);
// A write of the size bytes of block (the window takes it over) at at, or
// at the end for APPEND_AT_END (the kernel having put it at kernel_off):
// queued when it goes where the last write ended, otherwise sent after the
// queued pieces and answered here. The count answered for, or a negative
// errno (the window's failure first).
int window_write(write_window *w, uint32_t at, uint64_t kernel_off, char *block, size_t size);
// Waits for every piece queued so far: 0, or the window's failure.
int window_settle(write_window *w);
// Waits for the queued pieces of every window of path, or of every file
// in the directory dir.
void windows_wait_path(write_windows *all, const char *path);
void windows_wait_under(write_windows *all, const char *dir);
// Counts an open of path read through the page cache: false (nothing
// counted) when path has a window, or there is no memory for it.
bool windows_begin_cached(write_windows *all, const char *path);
// Forgets one such open of path.
void windows_end_cached(write_windows *all, const char *path);
// Whether path has an open read through the page cache.
bool windows_cached(write_windows *all, const std::string &path);
// At the mount's end: every window settled and stopped.
void windows_stop(write_windows *all);
