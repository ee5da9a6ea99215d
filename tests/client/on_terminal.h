// Running a tool with its standard output on a pseudo-terminal, for what a
// tool shows only to a terminal.
#pragma once

#include <string>
#include <vector>

#include "program.h"

// Runs argv[0] (a full path) in cwd with standard output on a new
// pseudo-terminal in raw mode (no "\r" added: out holds exactly what was
// written), standard error on a pipe and standard input empty; waits for it.
RunResult run_on_terminal(const std::vector<std::string> &argv, const std::string &cwd);
