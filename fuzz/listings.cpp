// Fuzz target "listings": dvol_get's plan of a copy out (get_walk.h) over
// whatever listings and lengths a server may send, with no socket and no
// host folder. The input gives the volume's size, the operands, and a few
// listings; a directory's listing is chosen by its last name, so that a
// listing may hold itself without end. The plan must keep every host name
// one safe name inside its directory item's folder (the top ones inside
// the destination's, when copying into it), lay items out as a walk, never
// lay out more bytes than the volume holds, and ask for a bounded number of
// listings, whatever the listings say.
#include <cstdint>
#include <string>
#include <vector>

#include "get_walk.h"
#include "protocol.h"
#include "support.h"

namespace {

// A directory the fake server knows: what "S" says of it, its entries, or
// the refusal of its listing.
struct fake_dir {
    vol_node self;
    std::vector<vol_listed> entries;
    int32_t refusal = 0;
};

// Bytes of names: mostly the ones that matter to a host path, sometimes
// any byte but the zero that would end the name on the wire.
std::string take_name(input_cursor *in) {
    static const char alphabet[] = {'a', 'b', '.', '/', '\x1b', '\n', 'c', '.'};
    std::string name;
    for (size_t n = take_u8(in) % 7; n > 0; n--) {
        const uint8_t b = take_u8(in);
        if ((b & 0x80) == 0) name += alphabet[b % sizeof alphabet];
        else name += char(b & 0x7F ? b : 'z');
    }
    return name;
}

vol_node take_node(input_cursor *in) {
    const uint8_t kind = take_u8(in);
    vol_node n{.kinds = uint8_t(kind % 4)};
    // lengths near the volume's and far past it
    n.length = (kind & 0x80) != 0 ? take_u32(in) : take_u16(in);
    // few ids, so that they meet: a cycle, or one directory reached twice
    n.dir_id = take_u8(in) % 6;
    return n;
}

// Which fake directory path names: chosen by its last name alone.
size_t dir_for(const std::string &path, size_t dirs) {
    size_t slash = path.rfind('/');
    size_t h = 0;
    for (size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); i++)
        h = h * 31 + uint8_t(path[i]);
    return h % dirs;
}

// One name that a host folder holds: no path, no folder itself, no control
// byte. The check is written apart from the tool's own on purpose.
bool one_safe_name(const std::string &name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    input_cursor in{.data = data, .size = size};
    const uint8_t flags = take_u8(&in);
    const bool recursive = (flags & 1) != 0;
    const bool into = (flags & 2) != 0;
    // at most 64 KiB: room for trees deeper than the longest path, few
    // enough entries that a run stays quick
    const uint64_t capacity = uint64_t((flags & 4) != 0 ? 256 : 128) * (1 + take_u8(&in));

    std::vector<std::string> sources;
    for (size_t n = 1 + take_u8(&in) % 3; n > 0; n--) sources.push_back("/" + take_name(&in));
    std::vector<fake_dir> dirs(1 + take_u8(&in) % 6);
    for (fake_dir &d : dirs) {
        d.self = take_node(&in);
        if (d.self.kinds == 0) d.self.kinds = STAT_DIR;
        const uint8_t count = take_u8(&in);
        if (count == 0xFF) d.refusal = WIRE_ERBD;
        for (size_t n = count % 9; n > 0 && input_left(&in); n--)
            d.entries.push_back({.name = take_name(&in), .node = take_node(&in)});
    }

    uint64_t lists = 0;
    get_walk w{
        .recursive = recursive,
        .capacity = capacity,
        .stat =
            [&](const std::string &vol, vol_node *out) {
                *out = dirs[dir_for(vol, dirs.size())].self;
                return int32_t(0);
            },
        .list =
            [&](const std::string &vol, std::vector<vol_listed> *out) {
                lists++;
                const fake_dir &d = dirs[dir_for(vol, dirs.size())];
                if (d.refusal != 0) return d.refusal;
                *out = d.entries;
                return int32_t(0);
            },
        .lost = [] { return false; },
    };
    get_lay_out(&w, sources, into ? "dest" : "new", into, "");

    // each listing that is laid out counts its entries, and none is asked
    // for once they pass what the volume holds: one listing over, at most
    fuzz_check(lists <= capacity / WIRE_ENTRY_SIZE + sources.size() + 1,
               "a bounded number of listings");
    fuzz_check(w.plan.bytes <= capacity, "no more bytes laid out than the volume holds");
    // the directory items open on the way down to each item, as the run
    // holds their folders
    std::vector<int> open;
    for (size_t i = 0; i < w.plan.items.size(); i++) {
        const copy_item &item = w.plan.items[i];
        while (!open.empty() && open.back() != item.parent) open.pop_back();
        if (item.parent >= 0) {
            fuzz_check(!open.empty(), "an item comes inside its directory item's walk");
            fuzz_check(w.plan.items[size_t(item.parent)].directory, "the parent is a directory");
        }
        if (!item.refusal.empty()) continue;
        if (item.parent >= 0 || into)
            fuzz_check(one_safe_name(item.name), "a host name is one name inside its folder");
        else
            fuzz_check(item.name == "new", "a new name at the top is the destination itself");
        if (item.directory) open.push_back(int(i));
    }
    return 0;
}
