// A server in place of the real one, for listings that no image the real
// server accepts can hold (a directory entry that leads back to the root,
// names the kernel cannot take): it listens on tmp/dvolsock of a folder
// and answers, on every connection the mount opens, "I" (a volume of 64
// free blocks of 128 bytes), "Y" (done), and "S" and "P" from the
// listings the test gives, by directory id; everything else is refused
// with ERBD. Each connection has its own thread; all end with the object.
//
// It also takes the watch ("N"), answered "0" unless refuse_watch is set
// (then "E", as a server without room for a watcher: refuse_watches): the test changes the
// listings under `m` (change) and tells the watchers (notify) or ends
// their streams (overflow), as the real server does.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One entry of a listing as "P" carries it: kind (1 directory, 2 file),
// length (the directory's entry count, or the file's bytes), id, name.
struct FakeNode {
    uint8_t kind;
    uint32_t length;
    uint64_t id;
    std::string name;
};

// One notice's bytes: a file's length grew, a directory got a name.
std::string notice_grew(uint64_t file_id, uint32_t length);
std::string notice_named(uint64_t dir_id, uint8_t kind, uint64_t child_id, const std::string &name);

struct FakeVolume {
    // A path is resolved name by name from the root's listing, through
    // the first directory entry of each name, so that an entry whose id
    // is an ancestor's leads back to it, as deep as a path goes.
    std::map<uint64_t, std::vector<FakeNode>> dirs;
    uint64_t root;

    FakeVolume(const std::string &folder, std::map<uint64_t, std::vector<FakeNode>> listings,
               uint64_t root_id);
    ~FakeVolume();
    FakeVolume(const FakeVolume &) = delete;
    FakeVolume &operator=(const FakeVolume &) = delete;

    // From now on "N" is refused.
    void refuse_watches();

    // The reply, as raw bytes, to one request of this type and body (the
    // caller holds `m`).
    std::string answer(char type, const std::string &body) const;

    // Changes the listings, as the requests see them.
    void change(const std::function<void(std::map<uint64_t, std::vector<FakeNode>> &)> &edit);
    // Waits until count watchers have their "0": false after 10 s.
    bool wait_watchers(size_t count);
    // Sends every watcher one "N" of these notices and waits for each one's
    // "n": false when one did not answer within 10 s.
    bool notify(const std::string &notices);
    // Sends every watcher "O" and waits until each has closed its end
    // (false after 10 s): by then the mount has dropped what it kept.
    bool overflow();
    // The processes (peers' pids) that asked "S" or "P" while a watch was
    // open, and those that watch.
    std::vector<pid_t> askers_while_watched() const;
    std::vector<pid_t> watcher_pids() const;

private:
    int listener = -1;
    std::thread acceptor;
    // Lock rule: `m` guards `dirs`, `conns`, `workers`, `watchers`, `acks`,
    // `closed` and `refuse_watch`; `moved` is signalled when the last three change.
    mutable std::mutex m;
    std::condition_variable moved;
    std::vector<int> conns;
    std::vector<std::thread> workers;
    std::vector<int> watchers;
    size_t acks = 0;
    size_t closed = 0;  // watchers whose peer closed
    std::vector<pid_t> askers;    // of "S" and "P" while a watch was open, each once
    std::vector<pid_t> watching;  // of the watchers, each once
    bool refuse_watch = false;
    void accept_all();
    void serve(int fd);
};
