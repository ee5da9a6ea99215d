/*
 * Edits the environment that started programs inherit and remembers each name it set. Only
 * ASAN_OPTIONS has its old value saved; the other names are simply unset at the end.
 */
#include "preload.h"

#include <cstdlib>

Preload::Preload(const std::string &library,
                 const std::vector<std::pair<std::string, std::string>> &vars) {
    const char *asan = getenv("ASAN_OPTIONS");
    had_asan_ = asan != nullptr;
    // Copied before setenv, which may invalidate the pointer from getenv.
    asan_was_ = had_asan_ ? asan : "";
    setenv("ASAN_OPTIONS", (asan_was_ + ":verify_asan_link_order=0").c_str(), 1);
    setenv("LD_PRELOAD", library.c_str(), 1);
    names_.push_back("LD_PRELOAD");
    for (const auto &[name, value] : vars) {
        setenv(name.c_str(), value.c_str(), 1);
        names_.push_back(name);
    }
}

Preload::~Preload() {
    for (const std::string &name : names_) unsetenv(name.c_str());
    if (had_asan_) setenv("ASAN_OPTIONS", asan_was_.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
}
