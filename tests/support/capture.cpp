/*
 * Points descriptor 2 at a temporary file while the call runs, then restores the old one and
 * returns what the file holds.
 */
#include "capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

std::string stderr_of(const std::function<void()> &f) {
    FILE *tmp = tmpfile();
    if (tmp == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    // Text buffered earlier must go to the old target, not into the capture.
    fflush(stderr);
    const int saved = dup(2);
    dup2(fileno(tmp), 2);
    f();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    fclose(tmp);
    return out;
}
