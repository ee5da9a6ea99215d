#include "process.h"

#include <gtest/gtest.h>

#include "files.h"
#include "image.h"
#include "tempdir.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Which socket file stands at path: its inode and change time (a new file
// may reuse the inode of the one it replaces), all zero when there is none.
struct socket_id {
    ino_t ino = 0;
    struct timespec ctime {};
    bool operator==(const socket_id &o) const {
        return ino == o.ino && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

socket_id socket_at(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return {st.st_ino, st.st_ctim};
}

// The mode that options give the server: the last --sync, as the server
// reads them, or its default.
std::string sync_of(const std::vector<std::string> &options) {
    std::string mode = "full";
    for (size_t i = 0; i < options.size(); i++) {
        if (options[i] == "--sync" && i + 1 < options.size()) mode = options[i + 1];
        else if (options[i].rfind("--sync=", 0) == 0) mode = options[i].substr(7);
    }
    return mode;
}

// The ready line that the server started on image in dir with options
// must print.
std::string expected_ready(const std::string &dir, const std::string &image,
                           const std::vector<std::string> &options) {
    const std::string path = image[0] == '/' ? image : dir + "/" + image;
    const boot_sector h = header_at(read_file(path));
    return ready_line(image, h.num_block, h.block_size, sync_of(options));
}

// The first line of standard error once it is whole, or all of it once
// the server has ended.
std::string first_line(Child *server) {
    for (;;) {
        const std::string err = read_file(server->err_file);
        const size_t end = err.find('\n');
        if (end != std::string::npos) return err.substr(0, end + 1);
        int status = -1;
        if (child_ended(*server, &status)) return read_file(server->err_file);
        usleep(1000);
    }
}

}  // namespace

std::string ready_line(const std::string &image, uint32_t num_block, int block_size,
                       const std::string &mode) {
    return "server: serving " + image + " (" + std::to_string(num_block) + " blocks of " +
           std::to_string(block_size) + " bytes, sync " + mode + ") on ./tmp/dvolsock\n";
}

std::string server_said(const Child &server) {
    const std::string err = read_file(server.err_file);
    const size_t end = err.find('\n');
    return end == std::string::npos ? "" : err.substr(end + 1);
}

bool start_server(Child *server, const std::string &dir, const std::string &image,
                  const std::string &tag, const std::vector<std::string> &options) {
    const std::string sock = dir + "/tmp/dvolsock";
    const socket_id before = socket_at(sock);
    std::vector<std::string> argv = {bin("server")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(image);
    *server = start(argv, dir, tag);
    // the file appears at bind; a connect that comes before listen retries
    for (int waited_ms = 0; socket_at(sock) == socket_id{} || socket_at(sock) == before;
         waited_ms++) {
        int status = -1;
        if (child_ended(*server, &status)) {
            ADD_FAILURE() << "server ended with status " << status
                          << " before listening: " << read_file(server->err_file);
            return false;
        }
        if (waited_ms == 30000) {
            ADD_FAILURE() << "server made no socket within 30 s";
            return false;
        }
        usleep(1000);
    }
    // the line comes once the socket is in place, before the first accept
    const std::string ready = expected_ready(dir, image, options);
    const std::string said = first_line(server);
    EXPECT_EQ(said, ready);
    return said == ready;
}
