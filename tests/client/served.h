// A real server on a fresh image in a temporary working folder, and the
// installed tools run in that folder. The image has 64 blocks of 128 bytes
// unless told otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "tempdir.h"

struct Served {
    TempDir dir;
    Child server;
    bool up = false;  // the socket file appeared while the server ran
    explicit Served(int block_size = 128, uint32_t blocks = 64);
    // Stops the server with SIGINT and waits for it, whatever the test did.
    ~Served();
    Served(const Served &) = delete;
    Served &operator=(const Served &) = delete;
    // Runs a tool (installed build) with args in the working folder.
    RunResult tool(const std::string &name, const std::vector<std::string> &args) const;
    // What the server wrote to its standard error so far, after its ready
    // line (which start_server checks).
    std::string server_err() const;
};

// The tool's run must be a plain success: status 0, out, nothing on stderr.
void expect_success(const RunResult &r, const std::string &out);
// A refused or failed run: status 1, nothing on either output.
void expect_silent_failure(const RunResult &r);
// A refused run: status 1, nothing on standard output, err on standard error.
void expect_refusal(const RunResult &r, const std::string &err);

// What tool says when no server answers at folder's tmp/dvolsock: the
// connection text, then the socket's absolute path (folder with its links
// resolved, as the working directory is known to the tool).
std::string no_server_text(const std::string &tool, const std::string &folder);
// folder with its links resolved (as it is if it cannot be).
std::string real_path(const std::string &folder);
