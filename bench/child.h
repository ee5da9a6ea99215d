// The real server as a child of the benchmark. Starting and waiting for
// programs is the tests' own (program.h); what the benchmarks add is a
// server start that says why it failed instead of failing a test.
#pragma once

#include <string>

#include "program.h"

// Starts `server image` in dir (which holds tmp/), its output in dir as
// server.out and server.err, and waits up to 30 s until it listens on
// dir/tmp/dvolsock: true, or false with *why said and the child ended.
bool start_server(Child *server, const std::string &dir, const std::string &image,
                  std::string *why);
// Ends the server by SIGTERM (only our own child, by its pid) and waits:
// true when it stopped as it should, with status 1.
bool stop_server(Child *server);
