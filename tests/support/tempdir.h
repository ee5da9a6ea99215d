// A fresh folder under $TMPDIR (or /tmp) for one test, removed with
// everything in it when the guard goes out of scope; and whole files as
// strings (files.h).
#pragma once

#include <string>

#include "files.h"

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // path + "/" + name
    std::string file(const std::string &name) const;
};
