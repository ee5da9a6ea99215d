// The programs that the benchmarks start: the real server, dvol_create and
// the formatting yardstick, each a child process of the benchmark.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Full path of a program of this build.
std::string bin(const std::string &name);

// Starts argv (a full path first) in folder cwd, standard input /dev/null,
// standard output and error to the file log. The child is killed when the
// benchmark ends, so that no server outlives it. Its pid, or -1.
pid_t start_program(const std::vector<std::string> &argv, const std::string &cwd,
                    const std::string &log);
// Waits for the child: its exit status, or 128 + signal when killed.
int wait_program(pid_t pid);
// Runs argv to its end, as start_program: the exit status, -1 when it
// could not be started.
int run_program(const std::vector<std::string> &argv, const std::string &cwd,
                const std::string &log);

// Starts `server image` in dir (which holds tmp/) and waits up to 30 s
// until it listens on dir/tmp/dvolsock: its pid, or -1 with *why said.
pid_t start_server(const std::string &dir, const std::string &image, std::string *why);
// Ends the server by SIGTERM (only our own child, by its pid) and waits:
// true when it stopped as it should, with status 1.
bool stop_server(pid_t pid);
