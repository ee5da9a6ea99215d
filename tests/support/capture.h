// What a call writes to standard error.
#pragma once

#include <functional>
#include <string>

// Everything written to file descriptor 2 while f runs.
std::string stderr_of(const std::function<void()> &f);
