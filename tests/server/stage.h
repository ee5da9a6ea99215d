// A real server on an image made by dvol_create, in a test's own folder,
// where every wait for the server has a deadline.
#pragma once

#include <cstdint>
#include <string>

#include "process.h"
#include "tempdir.h"

// The folder (holding tmp/ and "v.img") and the one server running in it,
// if any; a server still running when the stage goes out of scope is
// killed, so a failed test leaves nothing behind.
struct Stage {
    TempDir dir;
    std::string image;  // full path of v.img
    Child server;
    Stage();
    ~Stage();
    Stage(const Stage &) = delete;
    Stage &operator=(const Stage &) = delete;
    std::string sock() const { return dir.file("tmp/dvolsock"); }
};

// Runs `dvol_create v.img blocks block_size` in the stage's folder: false,
// with a test failure, unless it exits 0.
bool stage_image(Stage *s, uint32_t blocks, int block_size);

// Starts `server v.img` and waits until it accepts a connection on its own
// socket file (one left by an earlier server is removed first); tag names
// its output files (tag.out, tag.err). False, with a test failure, when it
// ends first or never listens.
bool stage_start(Stage *s, const std::string &tag = "server");

// The server's exit status once it has ended, waiting at most seconds; on
// the deadline it is killed, a test failure is added and -1 returned.
int stage_wait(Stage *s, int seconds);

// Whether text has appeared on the server's standard error within seconds.
bool stage_said(const Stage *s, const std::string &text, int seconds);
