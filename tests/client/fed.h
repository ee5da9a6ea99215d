// A program run with its standard input fed by the test through a pipe,
// in pieces as small as the test likes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "program.h"

// Runs argv[0] (a full path) with the other arguments in folder cwd, its
// standard input a pipe that input is written into, piece bytes at a time
// (0: all at once), waiting after each piece until the program has read
// all of it, so that no read of the program returns more than one piece.
// The pipe is closed after the last byte, or once the program has gone.
// Standard output and error are collected as by run().
RunResult run_fed(const std::vector<std::string> &argv, const std::string &cwd,
                  const std::string &input, size_t piece = 0);
