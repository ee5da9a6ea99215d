// A real server in a test's own folder, and raw socket peers talking to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "tempdir.h"
#include "wire.h"

// Whether anything (data or the end of the stream) arrives within a short
// wait: only ever used as "not yet", never to measure speed.
bool readable_soon(int fd);

// A folder with a tmp/ and a formatted "v.img"; servers started in it and
// the peers connected to them are all ended when it goes out of scope
// (peers closed first, so that every server can drain, then SIGINT).
struct Served {
    TempDir dir;
    std::string image;
    std::vector<Child> servers;
    std::vector<int> peers;

    explicit Served(int block_size = 128, uint32_t num_block = 64);
    ~Served();
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;

    std::string sock() const { return dir.file("tmp/dvolsock"); }
    // Starts `server v.img` and waits for its own socket file: false (with
    // a test failure) when it ends before that.
    bool start(const std::string &tag = "server", const std::vector<std::string> &options = {});
    // A new peer on the socket file, retried until the server listens;
    // with retry false, one attempt only (-1 when it fails).
    int connect(bool retry = true);
    // A peer connected by a child process, which hands it over and ends:
    // the server sees another process's pid on it (a watcher is not
    // waited for on its own process's changes). -1 when that fails.
    int connect_from_another_process();
    void close_peer(int fd);
    // Sends one request and reads its reply.
    std::string ask(int fd, char type, const std::string &body);
    // What server i printed on standard error after its ready line.
    std::string err(size_t i = 0) const { return server_said(servers.at(i)); }
    // Waits until that holds at least bytes bytes, and returns all of it.
    std::string err_after(size_t bytes, size_t i = 0) const;
};
