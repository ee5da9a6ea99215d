/*
 * Builds a request as a string of bytes, then carries it over a Unix stream socket and collects
 * the reply. The three message functions share one framing helper, whose empty string for a failed
 * build makes the exchange fail before anything is sent.
 */
#include "timed_peer.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "protocol.h"
#include "wire.h"

int connect_within(const std::string &sock, int seconds) {
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the array holds leaves the zeroed address its terminating
    // null; a longer path is cut.
    memcpy(addr.sun_path, sock.c_str(), std::min(sock.size(), sizeof addr.sun_path - 1));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const struct timeval limit = {.tv_sec = seconds, .tv_usec = 0};
    // Set before connect, because the send limit also bounds a connect that blocks. Zero seconds
    // would mean no limit at all.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// The message a builder filled, as it goes on the socket; the body is
// released here. Empty when the builder failed.
std::string framed(int built, message_t *m) {
    if (built != 0) return "";
    // Built from pointer and length, so null bytes in the body survive.
    std::string body(m->buffer, m->length);
    free(m->buffer);
    return frame(m->type, body);
}

}  // namespace

std::string path_message(char type, const std::string &path) {
    message_t m{};
    return framed(build_path_request(&m, type, path.c_str()), &m);
}

std::string read_message(const std::string &path, int32_t start, int32_t data_len) {
    message_t m{};
    return framed(build_read_request(&m, path.c_str(), start, data_len), &m);
}

std::string write_message(const std::string &path, const std::string &data) {
    message_t m{};
    return framed(build_write_request(&m, path.c_str(), data.data(), uint32_t(data.size())),
                  &m);
}

bool exchange(int fd, const std::string &request, std::string *reply) {
    reply->clear();
    if (request.empty() || !send_all(fd, request)) return false;
    *reply = read_frame(fd);
    return whole_frame(*reply);
}
