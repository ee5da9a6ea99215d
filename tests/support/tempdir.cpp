/*
 * Sets path only once mkdtemp has succeeded, so an empty path tells the destructor there is no
 * folder to remove.
 */
#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/dvol-test-XXXXXX";
    // mkdtemp fills in the X's in place, so tmpl then holds the real name.
    if (mkdtemp(tmpl.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::file(const std::string &name) const { return path + "/" + name; }
