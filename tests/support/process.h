// Running the real programs from tests: the programs (program.h) and the
// server, waited for until it listens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "program.h"

// The line a server prints on standard error once it listens: image as
// given on its command line, its geometry, and its sync mode ("full",
// "ordered" or "off").
std::string ready_line(const std::string &image, uint32_t num_block, int block_size,
                       const std::string &mode);

// Starts `server [options] image` in folder dir (which holds tmp/) and
// waits until it listens on its own tmp/dvolsock (a file already there is
// replaced by the server) and has said so: its standard error then holds
// exactly its ready line (ready_line, from the image's header and the
// --sync of options). False, with a test failure, when it ends before
// that, makes no socket within 30 s, or says anything else.
bool start_server(Child *server, const std::string &dir, const std::string &image,
                  const std::string &tag = "server", const std::vector<std::string> &options = {});

// What a server started by start_server has printed on its standard error
// since its ready line, which start_server has checked.
std::string server_said(const Child &server);
