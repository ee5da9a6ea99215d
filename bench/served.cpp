/*
 * Gives a benchmark a server process of its own on a fresh image, and the one-request, one-reply
 * exchange its clients repeat. serve_volume fills the served_volume step by step, so
 * unserve_volume can undo a start that stopped halfway.
 */
#include "served.h"

#include <cstdlib>

#include "child.h"
#include "scratch.h"
#include "tavcom.h"

bool serve_volume(served_volume *s, const std::string &name, int block_size, uint32_t num_block,
                  std::string *why, const server_launch &how) {
    s->dir = scratch_subdir(name);
    if (s->dir.empty() || scratch_subdir(name + "/tmp").empty()) {
        *why = "cannot make the server's folder";
        return false;
    }
    s->sock = s->dir + "/tmp/dvolsock";
    const std::string image = s->dir + "/volume.img";
    if (!make_image(image, block_size, num_block)) {
        *why = "cannot make the image";
        return false;
    }
    s->made = file_state(image);
    return start_server(&s->server, s->dir, image, why, how);
}

bool unserve_volume(served_volume *s) {
    bool clean = true;
    // A server that never started has no pid to stop, and counts as stopped well.
    if (s->server.pid > 0) clean = stop_server(&s->server);
    if (!s->dir.empty()) scratch_drop(s->dir);
    return clean;
}

bool exchange(channel_t c, message_t *request, message_t *reply) {
    if (sendMessage(c, request) < 0) {
        free(request->buffer);
        request->buffer = nullptr;
        return false;
    }
    return receiveMessage(c, reply) >= 0;
}

bool exchange_expect(channel_t c, message_t *request, char want) {
    message_t reply{};
    const bool done = exchange(c, request, &reply) && reply.type == want;
    // Freed whatever the type was; reply{} keeps the buffer null when nothing arrived.
    free(reply.buffer);
    return done;
}
