// Whole files as strings, for tests and benchmarks alike: nothing here
// reports through GoogleTest.
#pragma once

#include <string>

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);  // lstat succeeds
