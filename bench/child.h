// The real server as a child of the benchmark. Starting and waiting for
// programs is the tests' own (program.h); what the benchmarks add is a
// server start that says why it failed instead of failing a test.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "program.h"

// How the server is started: the options before its image (e.g. --sync
// off), and variables set in its environment alone (a preload library and
// what it reads).
struct server_launch {
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> env;
};

// Starts `server [options] image` in dir (which holds tmp/), its output in
// dir as server.out and server.err, and waits up to 30 s until it listens
// on dir/tmp/dvolsock: true, or false with *why said and the child ended.
bool start_server(Child *server, const std::string &dir, const std::string &image,
                  std::string *why, const server_launch &how = {});
// Ends the server by SIGTERM (only our own child, by its pid) and waits:
// true when it stopped as it should, with status 1.
bool stop_server(Child *server);
