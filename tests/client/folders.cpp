/*
 * Collects a folder's entry names with readdir and sorts them before returning.
 */
#include "folders.h"

#include <dirent.h>

#include <algorithm>

std::vector<std::string> folder_names(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir promises no order; sorting lets equal folders give equal vectors.
    std::sort(names.begin(), names.end());
    return names;
}
