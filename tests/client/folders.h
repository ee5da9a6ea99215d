// What a host folder holds, as the copy tests compare it.
#pragma once

#include <string>
#include <vector>

// The names in the folder at path, sorted, "." and ".." left out; none
// when it cannot be read.
std::vector<std::string> folder_names(const std::string &path);
