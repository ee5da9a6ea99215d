// A server in place of the real one, for listings that no image the real
// server accepts can hold (a directory entry that leads back to the root,
// names the kernel cannot take): it listens on tmp/dvolsock of a folder
// and answers, on every connection the mount opens, "I" (a volume of 64
// free blocks of 128 bytes), "Y" (done), and "S" and "P" from the
// listings the test gives, by directory id; everything else is refused
// with ERBD. Each connection has its own thread; all end with the object.
#pragma once

#include <cstdint>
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

    // The reply, as raw bytes, to one request of this type and body.
    std::string answer(char type, const std::string &body) const;

private:
    int listener = -1;
    std::thread acceptor;
    // Lock rule: `m` guards `conns` and `workers`.
    std::mutex m;
    std::vector<int> conns;
    std::vector<std::thread> workers;
    void accept_all();
    void serve(int fd) const;
};
