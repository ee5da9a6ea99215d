// Fuzz target "images": images built from fuzzed bytes go through the
// server's start-up check; those it serves are mounted as the server mounts
// them and take a few requests through the handlers (msg_handle). The
// bytes after a freshly formatted header are the fuzzer's, so its FAT and
// directory blocks may hold loops, shared blocks, cycles, bad names and
// lengths that no chain holds. Besides crashes, leaks and stray reads:
// - the server's check (over the mount's FAT copy) and dvol_fsck's reading
//   of the image file agree: an image with damage is refused, any other
//   (lost space allowed) is served;
// - a request writes only where its change may land, judged by the scan of
//   the image before it: blocks free before it (taken now) and their FAT
//   entries; of the directory that gets a new entry ("D", "F"), its "."
//   entry, the positions past its last entry and its chain's FAT entries;
//   of the file appended to ("W", "A"), the bytes past its length in the
//   block that holds its last byte, that block's FAT entry and its entry in
//   its directory; never the header,
//   never what the image held in use, never past the image's end.
//   A request that only looks ("L", "R", "S", "G", "I", "P", "Y") writes
//   nothing, and a refused one leaves the image as it was;
// - a request makes at most step_bound device calls, linear in the image's
//   blocks (see there);
// - after every request the image is still sound to the scan.
//
// The input: one byte choosing the geometry (see geometry_of), a 16-bit
// little-endian length L and L bytes laid over the formatted image from the
// end of its header on (fewer when the input or the image ends), then at
// most MAX_REQUESTS requests, each a type byte (modulo REQUEST_COUNT, an index into
// the list of requests' rows, requests.h), a length byte and that many body
// bytes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bodies.h"
#include "memimage.h"
#include "protocol.h"
#include "scan.h"
#include "server.h"
#include "support.h"
#include "volume.h"

namespace {

constexpr int MAX_REQUESTS = 8;

// A read's count above this is taken modulo COUNT_LIMIT + 1: a larger one
// only makes the handler allocate more, and would crowd out other inputs.
constexpr int32_t COUNT_LIMIT = 4096;

struct geometry {
    int block_size;
    uint32_t num_block;
};

// 128-byte blocks, 8 to 64 of them (six entries in a directory's first
// block, five in each further one), or 8 blocks of 1024 bytes.
geometry geometry_of(uint8_t choice) {
    if (choice >= 228) return {1024, 8};
    return {128, 8 + uint32_t(choice % 57)};
}

const std::string &formatted(geometry g) {
    static std::map<uint64_t, std::string> made;
    const uint64_t key = uint64_t(g.block_size) << 32 | g.num_block;
    auto it = made.find(key);
    if (it == made.end()) it = made.emplace(key, formatted_image(g.block_size, g.num_block)).first;
    return it->second;
}

// ---- the device under the server's volume, which records every write ----

struct write_seen {
    uint64_t at;
    size_t n;
};

struct recorder {
    MemImage mem;
    fat_device below = mem_device(&mem);
    std::vector<write_seen> writes;
};

recorder *recorder_of(const fat_device *dev) { return static_cast<recorder *>(dev->ctx); }

ssize_t recorded_read(const fat_device *dev, void *buf, size_t n, uint64_t at) {
    const fat_device &below = recorder_of(dev)->below;
    return below.read_at(&below, buf, n, at);
}

ssize_t recorded_write(const fat_device *dev, const void *buf, size_t n, uint64_t at) {
    recorder *r = recorder_of(dev);
    r->writes.push_back({at, n});
    return r->below.write_at(&r->below, buf, n, at);
}

int recorded_sync(const fat_device *dev) {
    const fat_device &below = recorder_of(dev)->below;
    return below.sync(&below);
}

fat_device recording_device(recorder *r) {
    return fat_device{.read_at = recorded_read,
                      .write_at = recorded_write,
                      .sync = recorded_sync,
                      .fd = -1,
                      .ctx = r};
}

// Device calls (reads and writes) so far.
uint64_t calls_of(const recorder &r) { return r.mem.reads + r.mem.writes; }

// ---- the scans ----

// The server's start-up check of an image whose header is formatted and
// whose FAT is whole (server.cpp: structure_sound), over a copy of its
// bytes, so that the device calls of the requests count no scan: vol.fat
// holds the image's FAT.
scan_volume scan_as_served(const std::string &image) {
    MemImage copy;
    copy.bytes = image;
    const fat_device dev = mem_device(&copy);
    scan_volume vol;
    memcpy(&vol.header, image.data(), sizeof vol.header);
    vol.fat.resize(vol.header.num_block);
    memcpy(vol.fat.data(), image.data() + HEADER_SIZE, vol.fat.size() * sizeof(uint32_t));
    scan_loaded(&dev, image.size(), vol.header, vol.fat.data(), &vol);
    return vol;
}

// ---- where a request may write ----

// A byte of the image per position: true where the request may write.
using write_mask = std::vector<bool>;

void allow(write_mask *mask, uint64_t at, uint64_t n) {
    for (uint64_t i = at; i < at + n && i < mask->size(); i++) (*mask)[i] = true;
}

uint64_t block_at(const scan_volume &vol, uint32_t b) {
    const boot_sector &h = vol.header;
    return block_offset(blk_base_for(h.num_block), uint32_t(h.block_size), b);
}

void allow_fat_entry(write_mask *mask, uint32_t b) { allow(mask, HEADER_SIZE + uint64_t{b} * 4, 4); }

// A block free before the request: all of it, and its FAT entry.
void allow_free_block(write_mask *mask, const scan_volume &vol, uint32_t b) {
    allow_fat_entry(mask, b);
    allow(mask, block_at(vol, b), uint32_t(vol.header.block_size));
}

// The chain a node's entry starts, as the FAT links it: every block once,
// up to its end, a free block or a block out of range.
std::vector<uint32_t> chain_of(const scan_volume &vol, const scan_node &node) {
    std::vector<uint32_t> chain;
    if (node.attr == FILE_ENTRY && node.first == 0) return chain;  // no data yet
    std::vector<bool> seen(vol.fat.size(), false);
    for (uint32_t b = node.first; b < vol.fat.size() && !seen[b]; b = vol.fat[b]) {
        if (vol.fat[b] == FAT_FREE && b != 0) break;
        seen[b] = true;
        chain.push_back(b);
    }
    return chain;
}

// The image offsets of a directory's entry positions along its chain, by
// the block rule: MAX_ENTRY in its first block, one fewer in every further
// block.
std::vector<uint64_t> entry_places(const scan_volume &vol, const std::vector<uint32_t> &chain) {
    std::vector<uint64_t> places;
    const uint32_t per_first = MAX_ENTRY(vol.header.block_size);
    for (size_t c = 0; c < chain.size(); c++)
        for (uint32_t j = 0; j < (c == 0 ? per_first : per_first - 1); j++)
            places.push_back(block_at(vol, chain[c]) + uint64_t{j} * ENTRY_SIZE);
    return places;
}

// A directory that gets a new entry: its "." entry (the count), the
// positions past its last entry, and its chain's FAT entries (the link to
// a block taken for the entry). Nothing of the entries it holds.
void allow_new_entry(write_mask *mask, const scan_volume &vol, const scan_node &dir) {
    const std::vector<uint32_t> chain = chain_of(vol, dir);
    for (uint32_t b : chain) allow_fat_entry(mask, b);
    const std::vector<uint64_t> places = entry_places(vol, chain);
    if (!places.empty()) allow(mask, places[0], ENTRY_SIZE);
    for (size_t k = dir.len / ENTRY_SIZE; k < places.size(); k++)
        allow(mask, places[k], ENTRY_SIZE);
}

// A file appended to: of its blocks, only the one that holds its last byte,
// past that byte, and its FAT entry (the link to a block taken after it).
// A file of len 0 holds no block, whatever its index names, and blocks that
// its chain runs on past its length are lost space: neither is written.
void allow_append(write_mask *mask, const scan_volume &vol, const scan_node &file) {
    const std::vector<uint32_t> chain = chain_of(vol, file);
    const uint64_t size = uint32_t(vol.header.block_size);
    const uint64_t need = (uint64_t{file.len} + size - 1) / size;
    if (need == 0 || need > chain.size()) return;
    const uint32_t last = chain[need - 1];
    allow_fat_entry(mask, last);
    const uint64_t held = file.len - (need - 1) * size;
    allow(mask, block_at(vol, last) + held, size - held);
}

// The entries of directory dir named name that are files, as they lie in
// the image (the length and first block an append changes).
void allow_file_entries(write_mask *mask, const scan_volume &vol, const std::string &image,
                        const scan_node &dir, const std::string &name) {
    const std::vector<uint64_t> places = entry_places(vol, chain_of(vol, dir));
    for (size_t k = 0; k < places.size() && k < dir.len / ENTRY_SIZE; k++) {
        dir_entry e;
        memcpy(&e, image.data() + places[k], sizeof e);
        if (e.attr == FILE_ENTRY && strnlen(e.name, sizeof e.name) == name.size() &&
            memcmp(e.name, name.data(), name.size()) == 0)
            allow(mask, places[k], ENTRY_SIZE);
    }
}

// A path's last name and the directory path before it; false for a
// relative path or the root.
bool split_path(const char *path, std::string *dir, std::string *name) {
    if (path[0] != '/') return false;
    std::vector<std::string> names;
    for (const char *p = path; *p != '\0';) {
        const char *end = strchr(p, '/');
        if (end == nullptr) end = p + strlen(p);
        if (end > p) names.emplace_back(p, end);
        p = *end == '/' ? end + 1 : end;
    }
    if (names.empty()) return false;
    *name = names.back();
    names.pop_back();
    *dir = "";
    for (const std::string &n : names) *dir += "/" + n;
    if (dir->empty()) *dir = "/";
    return true;
}

// The path a change request names, taken apart by the protocol's parsers;
// false when it names none (then it may take only free blocks, which a
// refusal leaves as they were).
bool change_path(const message_t *msg, std::string *path) {
    write_request w;
    append_request a;
    switch (msg->type) {
    case 'D': case 'F':
        if (msg->length == 0) return false;
        *path = msg->buffer;
        return true;
    case 'W':
        if (parse_write_request(msg, &w) != REQ_OK) return false;
        *path = w.path;
        return true;
    case 'A':
        if (parse_append_request(msg, &a) != REQ_OK) return false;
        *path = a.path;
        return true;
    default: return false;
    }
}

// Where a request may write, by the scan of the image before it.
write_mask allowed_writes(const scan_volume &vol, const std::string &image,
                          const message_t *msg) {
    write_mask mask(image.size(), false);
    std::string path, dir_path, name;
    if (only_looks(msg->type) || !change_path(msg, &path)) return mask;
    for (uint32_t b = 0; b < vol.kind.size(); b++)
        if (vol.kind[b] == KIND_FREE) allow_free_block(&mask, vol, b);
    if (!split_path(path.c_str(), &dir_path, &name)) return mask;
    const uint32_t dir = scan_lookup(&vol, dir_path);
    if (dir == NO_NODE) return mask;
    const scan_node &parent = vol.nodes[dir];
    if (msg->type == 'D' || msg->type == 'F') {
        allow_new_entry(&mask, vol, parent);
        return mask;
    }
    for (uint32_t c = parent.child_begin; c < parent.child_end; c++)
        if (vol.nodes[c].attr == FILE_ENTRY && name == vol.nodes[c].name)
            allow_append(&mask, vol, vol.nodes[c]);
    allow_file_entries(&mask, vol, image, parent, name);
    return mask;
}

// ---- the server's side ----

// Mounts the image as the server does and checks it with the server's own
// start-up check (volume_check), over the FAT copy just read: 0 when the
// server serves it, 1 when it refuses it.
int serve(recorder *r) {
    volume_use(recording_device(r), SYNC_FULL);
    fuzz_check(volume_mount() == 0, "a formatted header mounts");
    scan_volume check;
    volume_check(r->mem.bytes.size(), &check);
    return scan_first_damage(&check) != nullptr ? 1 : 0;
}

void unserve() { volume_release(); }

// The device calls one request may make. Its path has at most
// (length + 1) / 2 names, and the lookup of each walks one directory,
// reading each of its blocks at most once (a walk reads ahead whole
// stretches of the directory, never less than a block at a time). Then it
// does one thing: reads or writes each block of a file or directory at most
// once, and stores the FAT entries it changed in at most one write per run
// of neighbouring entries, taken ones and relinked ones apart (at most a
// run per block each). So a request makes at most
//   (names + 3) * num_block + STEPS_BASE
// calls, STEPS_BASE for its entries and the "." count: linear in the
// image's blocks for a path of a given length. A chain walked round a loop
// or a directory walked again and again breaks it.
constexpr uint64_t STEPS_BASE = 16;

uint64_t step_bound(const scan_volume &vol, size_t body_length) {
    const uint64_t names = (body_length + 1) / 2;
    return (names + 3) * vol.header.num_block + STEPS_BASE;
}

// One request through the handlers, with every rule checked around it.
void one_request(recorder *r, char type, std::string bytes) {
    const scan_volume vol = scan_as_served(r->mem.bytes);
    const scan_problem *damage = scan_first_damage(&vol);
    if (damage != nullptr) fuzz_violation(("a request left damage: " + damage->what).c_str());
    uint8_t *count = count_field(uint8_t(type), reinterpret_cast<uint8_t *>(bytes.data()),
                                 bytes.size());
    if (count != nullptr) {
        int32_t n;
        memcpy(&n, count, 4);
        if (n > COUNT_LIMIT) n %= COUNT_LIMIT + 1;
        memcpy(count, &n, 4);
    }
    message_t msg{.type = type, .length = uint32_t(bytes.size()), .buffer = new_body(type, bytes)};
    const write_mask mask = allowed_writes(vol, r->mem.bytes, &msg);
    const std::string before = r->mem.bytes;
    r->writes.clear();
    const uint64_t calls_before = calls_of(*r);
    reply_rest rest;  // counts are wrapped far below a piece
    msg_handle(&msg, &rest);
    fuzz_check(calls_of(*r) - calls_before <= step_bound(vol, bytes.size()),
               "a request ends within its step bound");
    if (only_looks(type)) fuzz_check(r->writes.empty(), "a request that only looks writes nothing");
    for (const write_seen &w : r->writes)
        for (uint64_t i = w.at; i < w.at + w.n; i++)
            fuzz_check(i < mask.size() && mask[i],
                       "a request writes only what its change takes or owns");
    if (msg.type == 'E') fuzz_check(r->mem.bytes == before, "a refused request leaves the image");
    fuzz_check(r->mem.bytes.size() == before.size(), "the image keeps its length");
    free(msg.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_image_file("images");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_cursor in{.data = data, .size = size};
    recorder r;
    r.mem.bytes = formatted(geometry_of(take_u8(&in)));
    const std::string over = take_bytes(&in, take_u16(&in));
    memcpy(r.mem.bytes.data() + HEADER_SIZE, over.data(),
           std::min(over.size(), r.mem.bytes.size() - HEADER_SIZE));

    const scan_volume vol = scan_bytes(r.mem.bytes);
    const int refused = serve(&r);
    fuzz_check((refused == 0) == (first_damage(vol) == nullptr),
               "the server serves exactly the images dvol_fsck calls sound");
    if (refused == 0) {
        for (int i = 0; i < MAX_REQUESTS && input_left(&in); i++) {
            const char type = REQUESTS[take_u8(&in) % REQUEST_COUNT].type;
            one_request(&r, type, take_bytes(&in, take_u8(&in)));
        }
        const scan_problem *damage = first_damage(scan_bytes(r.mem.bytes));
        if (damage != nullptr) fuzz_violation(("the requests left damage: " + damage->what).c_str());
    }
    unserve();
    return 0;
}
