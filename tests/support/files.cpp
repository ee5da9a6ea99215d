/*
 * Moves whole files to and from strings in binary mode, and tells whether a path exists.
 */
#include "files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool file_exists(const std::string &path) {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}
