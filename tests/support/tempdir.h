// A fresh folder under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the guard goes out of scope.
#pragma once

#include <string>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // path + "/" + name
    std::string file(const std::string &name) const;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes);
bool file_exists(const std::string &path);  // lstat succeeds
