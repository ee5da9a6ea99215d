// Fuzz target "requests": request bodies handed straight to the server's
// handlers (msg_handle), on a sound volume made with fat_format in memory
// (served through the tests' MemImage), without a socket: every request
// of the list (requests.h), the five of the tools, the mount's six and the watch.
// Besides crashes, leaks and reads outside a body:
// - a malformed body (an empty path body; a body that the protocol's
//   parsers refuse) is answered "E" and touches neither the image nor the
//   FAT copy;
// - a refused request leaves the image as it was, and the requests that
//   only look (those of the list so marked: "L", "R", "S", "G", "I", "P" and
//   the sync "Y") never change it;
// - every reply is "0" or "E" as the protocol lays it out, and a request of
//   any other type comes back as it went;
// - after every request the FAT copy equals the FAT in the image, and at
//   the end the checker's reading of the image finds no damage.
//
// The input: one byte choosing the volume's geometry, then at most
// MAX_REQUESTS requests, each a type byte, a 16-bit little-endian length
// and that many body bytes (fewer when the input ends).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "bodies.h"
#include "memimage.h"
#include "protocol.h"
#include "requests.h"
#include "scan.h"
#include "server.h"
#include "support.h"
#include "turns.h"

namespace {

constexpr int MAX_REQUESTS = 16;
constexpr int32_t LARGE_COUNT = 1 << 20;

struct geometry {
    int block_size;
    uint32_t num_block;
};
// small enough to fill up, one with a directory block of 6 entries
constexpr geometry GEOMETRIES[] = {{128, 16}, {128, 64}, {1024, 16}, {4096, 4}};

std::string formatted_of(geometry g) { return formatted_image(g.block_size, g.num_block); }

bool malformed(const message_t *msg) {
    read_request r;
    write_request w;
    append_request a;
    range_request g;
    const request_kind *kind = request_of(msg->type);
    if (kind == nullptr) return false;
    switch (kind->body) {
    case body_layout::read: return parse_read_request(msg, &r) != REQ_OK;
    case body_layout::write: return parse_write_request(msg, &w) != REQ_OK;
    case body_layout::append: return parse_append_request(msg, &a) != REQ_OK;
    case body_layout::range: return parse_range_request(msg, &g) != REQ_OK;
    case body_layout::path: return msg->length == 0;
    case body_layout::none: return false;
    }
    return false;
}

bool copy_matches_disk(const std::string &image) {
    auto matches = [&](const fat_device *, fat_ctrl *ctrl) {
        for (size_t i = 0; i < ctrl->b_sector.num_block; i++)
            if (ctrl->fat_ptr[i] != fat_entry_in(image, i)) return 0;
        return int(ctrl->pending.taken.empty() && ctrl->pending.linked.empty());
    };
    return on_volume(matches, VOLUME_LOOKS).result != 0;
}

// What the checks need of a request, taken before the handler releases it.
struct request_seen {
    message_t sent;
    bool malformed;
    int32_t data_len;  // "R" or "G" well formed: the count asked for
};

request_seen look_at(const message_t *msg) {
    request_seen seen{.sent = *msg, .malformed = malformed(msg), .data_len = 0};
    read_request r;
    range_request g;
    if (msg->type == 'R' && parse_read_request(msg, &r) == REQ_OK) seen.data_len = r.data_len;
    if (msg->type == 'G' && parse_range_request(msg, &g) == REQ_OK) seen.data_len = g.data_len;
    return seen;
}

void check_reply(const request_seen &seen, const message_t &reply) {
    const message_t &sent = seen.sent;
    if (!known(sent.type)) {
        fuzz_check(reply.type == sent.type && reply.length == sent.length &&
                       reply.buffer == sent.buffer,
                   "a request of another type comes back as it went");
        return;
    }
    fuzz_check(reply.type == '0' || reply.type == 'E', "a request is answered 0 or E");
    fuzz_check(reply.type == '0' || (reply.length == 0) == (reply.buffer == nullptr),
               "an E has a body exactly when it has a length");
    if (seen.malformed) fuzz_check(reply.type == 'E', "a malformed body is answered E");
    if (sent.type == 'R' || sent.type == 'G')
        fuzz_check(reply.type == 'E' || reply.length <= uint32_t(seen.data_len),
                   "a read gives at most data_len bytes");
    const request_kind *kind = request_of(sent.type);
    if (kind->refused == refusal::coded) return;  // the tools' five from here
    if (reply.type == 'E' || kind->reply == reply_body::empty) {
        fuzz_check(reply.length == 0 && reply.buffer == nullptr, "this reply has no body");
        return;
    }
    // a listing or read data: a string of exactly length characters
    fuzz_check(reply.buffer != nullptr && strlen(reply.buffer) == reply.length,
               "a listing or read reply is a string of its length");
}

// One request through the handlers, with every rule checked around it.
void one_request(std::string *image, char type, const std::string &bytes) {
    message_t msg{.type = type, .length = uint32_t(bytes.size()), .buffer = new_body(type, bytes)};
    const request_seen seen = look_at(&msg);
    const std::string before = *image;
    reply_rest rest;  // the fuzzer's files are far shorter than a piece
    msg_handle(&msg, &rest);
    check_reply(seen, msg);
    const bool untouched = *image == before;
    if (seen.malformed) fuzz_check(untouched, "a malformed body leaves the image untouched");
    if (msg.type == 'E') fuzz_check(untouched, "a refused request leaves the image untouched");
    if (only_looks(type) || !known(type))
        fuzz_check(untouched, "a request that only looks never changes the image");
    fuzz_check(image->size() == before.size(), "the image keeps its length");
    fuzz_check(no_entry_freed(before, *image), "no FAT entry in use is freed");
    fuzz_check(copy_matches_disk(*image), "the FAT copy equals the image's FAT");
    free(msg.buffer);
}

// At the end the checker's reading finds no damage.
void check_sound(const std::string &image) {
    const scan_volume vol = scan_bytes(image);
    const scan_problem *damage = first_damage(vol);
    if (damage != nullptr) fuzz_violation(("the image is sound, but: " + damage->what).c_str());
}

}  // namespace

// The count of an "R" or "G" body is the size of the block the handler
// allocates, up to 2 GiB: worth trying, but at a few hundred milliseconds
// each such inputs would crowd out all others. After each mutation all but
// one in 1024 large counts become small; any input still runs as it is.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    std::minstd_rand pick(seed);
    for (size_t at = 1; at + 3 <= size;) {
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        uint8_t *count = count_field(data[at], data + at + 3, length);
        int32_t n = 0;
        if (count != nullptr) memcpy(&n, count, 4);
        if (n > LARGE_COUNT && pick() % 1024 != 0) {
            n = int32_t(pick() % 4096);
            memcpy(count, &n, 4);
        }
        at += 3 + length;
    }
    return size;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_image_file("requests");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string images[] = {formatted_of(GEOMETRIES[0]), formatted_of(GEOMETRIES[1]),
                                         formatted_of(GEOMETRIES[2]), formatted_of(GEOMETRIES[3])};
    input_cursor in{.data = data, .size = size};
    MemImage mem;
    mem.bytes = images[take_u8(&in) % 4];
    volume_use(mem_device(&mem), SYNC_FULL);
    fuzz_check(volume_mount() == 0, "a formatted volume mounts");
    for (int i = 0; i < MAX_REQUESTS && input_left(&in); i++) {
        const char type = char(take_u8(&in));
        const std::string bytes = take_bytes(&in, take_u16(&in));
        one_request(&mem.bytes, type, bytes);
    }
    volume_release();
    check_sound(mem.bytes);
    return 0;
}
