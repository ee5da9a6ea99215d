// Running a tool with its standard output or error on a pseudo-terminal,
// for what a tool shows only to a terminal.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "program.h"

// Runs argv[0] (a full path) in cwd with the stream on_terminal
// (STDOUT_FILENO or STDERR_FILENO) on a new pseudo-terminal in raw mode (no
// "\r" added: it holds exactly what was written), the other on a pipe and
// standard input empty; waits for it.
RunResult run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd,
                          int on_terminal = STDOUT_FILENO);
