// A library preloaded into the programs a test starts, with the variables
// it reads, for as long as the record lives (the environment is the test's
// alone then: tests that use it start their programs from one thread).
#pragma once

#include <string>
#include <utility>
#include <vector>

struct Preload {
    // Sets LD_PRELOAD to library and each name to its value; a program
    // built with AddressSanitizer is told to accept a library loaded
    // before its runtime.
    Preload(const std::string &library, const std::vector<std::pair<std::string, std::string>> &vars);
    // Unsets them all and puts ASAN_OPTIONS back as it was.
    ~Preload();
    Preload(const Preload &) = delete;
    Preload &operator=(const Preload &) = delete;

private:
    std::vector<std::string> names_;
    bool had_asan_ = false;
    std::string asan_was_;
};
