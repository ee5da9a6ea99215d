#include "process.h"

#include <gtest/gtest.h>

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

}  // namespace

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
    return true;
}
