#include "served.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>

#include "image.h"

Served::Served(int block_size, uint32_t blocks) {
    if (mkdir(dir.file("tmp").c_str(), 0755) != 0) {
        ADD_FAILURE() << "cannot make tmp";
        return;
    }
    // 128-byte blocks by default, so that short files already span several
    if (!make_image(dir.file("vol.img"), block_size, blocks)) return;
    if (!start_server(&server, dir.path, "vol.img")) return;
    up = true;
}

Served::~Served() {
    if (server.pid <= 0) return;
    signal_child(server, SIGINT);
    wait_child(server);
}

RunResult Served::tool(const std::string &name, const std::vector<std::string> &args) const {
    std::vector<std::string> argv{bin(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir.path);
}

std::string Served::server_err() const { return server_said(server); }

void expect_success(const RunResult &r, const std::string &out) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
}

void expect_refusal(const RunResult &r, const std::string &err) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
}

std::string real_path(const std::string &folder) {
    char *real = realpath(folder.c_str(), nullptr);
    const std::string where = real != nullptr ? real : folder;
    free(real);
    return where;
}

std::string no_server_text(const std::string &tool, const std::string &folder) {
    const std::string where = real_path(folder);
    return tool + ": Errore nella apertura del socket di comunicazione (no server at " + where +
           "/tmp/dvolsock)\n";
}

void expect_silent_failure(const RunResult &r) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}
