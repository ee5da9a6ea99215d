// Running the real programs from tests: the programs (program.h) and the
// server, waited for until it listens.
#pragma once

#include <string>
#include <vector>

#include "program.h"

// Starts `server [options] image` in folder dir (which holds tmp/) and
// waits until it listens on its own tmp/dvolsock (a file already there is
// replaced by the server). False, with a test failure, when it ends before
// that or makes no socket within 30 s.
bool start_server(Child *server, const std::string &dir, const std::string &image,
                  const std::string &tag = "server", const std::vector<std::string> &options = {});
