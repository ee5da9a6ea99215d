// Running programs and waiting for them, for tests and benchmarks alike:
// nothing here reports through GoogleTest.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Full path of a built program: DVOL_BIN_DIR/name.
std::string bin(const std::string &name);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number when killed
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Runs argv[0] (a full path) with the other arguments in folder cwd, with
// standard input empty, and waits for it. No time limit: a test's CTest
// TIMEOUT ends a hang.
RunResult run(const std::vector<std::string> &argv, const std::string &cwd);

// A program left running: its standard output and error go to files in
// cwd (out_file, err_file); standard input is /dev/null.
struct Child {
    pid_t pid = -1;
    std::string out_file;
    std::string err_file;
};

// The child is killed when the process that started it ends, so that a
// test stopped by its TIMEOUT (or a benchmark stopped by hand) leaves no
// server behind.
Child start(const std::vector<std::string> &argv, const std::string &cwd,
            const std::string &tag = "child");
// Sends sig to the child (only ever our own child, by its id).
void signal_child(const Child &c, int sig);
// Waits for the child to end; status as in RunResult. Later calls give -1.
int wait_child(Child &c);
// Whether the child has ended, without waiting; fills *status when it has.
bool child_ended(Child &c, int *status);
// Waits (polling, no limit besides the test's TIMEOUT) until path exists.
void wait_for_file(const std::string &path);
