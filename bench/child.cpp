#include "child.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "files.h"

bool start_server(Child *server, const std::string &dir, const std::string &image,
                  std::string *why, const server_launch &how) {
    const std::string sock = dir + "/tmp/dvolsock";
    std::vector<std::string> argv{bin("server")};
    argv.insert(argv.end(), how.options.begin(), how.options.end());
    argv.push_back(image);
    // the child takes the environment as it stands at its fork: the
    // variables are ours only for that moment
    for (const auto &[name, value] : how.env) setenv(name.c_str(), value.c_str(), 1);
    *server = start(argv, dir, "server");
    for (const auto &[name, value] : how.env) unsetenv(name.c_str());
    if (server->pid < 0) {
        *why = "cannot start " + bin("server");
        return false;
    }
    // the socket file appears at bind; a connect before listen retries
    for (int waited_ms = 0; waited_ms < 30000; waited_ms++) {
        struct stat st;
        if (lstat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        int status = -1;
        if (child_ended(*server, &status)) {
            *why = "server ended with status " + std::to_string(status) +
                   " before listening: " + read_file(server->err_file);
            return false;
        }
        usleep(1000);
    }
    signal_child(*server, SIGKILL);
    wait_child(*server);
    *why = "server made no socket within 30 s";
    return false;
}

bool stop_server(Child *server) {
    if (server->pid <= 0) return false;
    signal_child(*server, SIGTERM);
    return wait_child(*server) == 1;
}
