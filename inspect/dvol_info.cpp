// dvol_info IMAGE [PATH]: shows an image without the server: its header,
// its space, a map of its blocks and, given a volume path, the tree below
// that directory. Exit status 0, or 1 when the image or the path cannot be
// read; what is wrong with the header of an image still shown goes to
// standard error.
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "help.h"
#include "scan.h"

namespace {

const program_help HELP = {
    .name = "dvol_info",
    .synopsis = "IMAGE [PATH]",
    .purpose = "Show a volume image without the server: its header, its space and a map of its blocks.",
    .arguments = "  IMAGE  the volume image\n"
                 "  PATH   a directory of the volume (/docs): the tree below it is shown too\n",
    .statuses = "  0  shown\n  1  image or path unreadable\n",
};

// the map is at most this many characters wide and rows high
constexpr uint64_t MAP_COLUMNS = 64;
constexpr uint64_t MAP_ROWS = 16;

void say(const std::string &line) { printf("dvol_info: %s\n", line.c_str()); }

int fail(const std::string &subject, const std::string &why) {
    fprintf(stderr, "dvol_info: %s: %s\n", subject.c_str(), why.c_str());
    return 1;
}

std::string num(uint64_t v) { return std::to_string(v); }

void print_space(const scan_volume &vol) {
    std::string line = "space: " + scan_count(vol.used, "block", "blocks") + " used, " +
                       num(vol.free_blocks) + " free, " + num(vol.lost) + " lost; " +
                       scan_count(vol.file_bytes, "byte", "bytes") + " in " +
                       scan_count(vol.files, "file", "files");
    if (vol.largest != NO_NODE)
        line += "; largest " + scan_path(&vol, vol.largest) + ", " +
                scan_count(vol.nodes[vol.largest].len, "byte", "bytes");
    say(line);
}

// What most blocks of a group are; on a tie the kind that says more wins:
// lost, then directory, then file, then free.
char group_kind(const scan_volume &vol, uint64_t from, uint64_t to) {
    const char order[] = {KIND_LOST, KIND_DIR, KIND_FILE, KIND_FREE};
    uint64_t count[4] = {};
    for (uint64_t b = from; b < to; b++)
        for (int i = 0; i < 4; i++)
            if (vol.kind[b] == order[i]) count[i]++;
    const int best = int(std::max_element(count, count + 4) - count);
    return order[best];
}

void print_map(const scan_volume &vol) {
    const uint64_t n = vol.header.num_block;
    const uint64_t cells = MAP_COLUMNS * MAP_ROWS;
    const uint64_t group = (n + cells - 1) / cells;
    say("map: " + scan_count(group, "block", "blocks") +
        " per character ('.' free, 'd' directory, 'f' file, 'x' lost)");
    const uint64_t row_blocks = group * MAP_COLUMNS;
    const int width = int(num((n - 1) / row_blocks * row_blocks).size());
    for (uint64_t row = 0; row < n; row += row_blocks) {
        std::string line;
        for (uint64_t b = row; b < std::min(n, row + row_blocks); b += group)
            line += group_kind(vol, b, std::min(n, b + group));
        printf("dvol_info: %*llu %s\n", width, (unsigned long long)row, line.c_str());
    }
}

std::string describe(const scan_volume &vol, uint32_t node, const std::string &name) {
    const scan_node &e = vol.nodes[node];
    std::string line = std::string(1, e.attr == SUB_ENTRY ? KIND_DIR : KIND_FILE) + " " + name +
                       " " + scan_count(e.len, "byte", "bytes") + ", ";
    if (e.blocks == 0) return line + "no block";
    return line + scan_count(e.blocks, "block", "blocks") + " from " + num(e.first);
}

// Depth first, from an explicit stack: the tree may be as deep as the
// volume has blocks.
void print_tree(const scan_volume &vol, uint32_t top) {
    say(describe(vol, top, scan_path(&vol, top)));
    std::vector<std::pair<uint32_t, size_t>> stack;
    auto push_children = [&](uint32_t dir, size_t depth) {
        const scan_node &d = vol.nodes[dir];
        for (uint32_t c = d.child_end; c > d.child_begin; c--) stack.push_back({c - 1, depth});
    };
    push_children(top, 1);
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        say(std::string(2 * depth, ' ') + describe(vol, node, scan_name(vol.nodes[node].name)));
        if (vol.nodes[node].attr == SUB_ENTRY) push_children(node, depth + 1);
    }
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    if (argc != 2 && argc != 3) {
        fputs("dvol_info: usage: dvol_info IMAGE [PATH]\n", stderr);
        return 1;
    }
    scan_volume vol;
    std::string why;
    if (scan_image(argv[1], &vol, &why) != 0) return fail(argv[1], why);
    if (vol.served)
        fprintf(stderr, "dvol_info: %s is held by a running server: its figures may be changing\n",
                argv[1]);
    if (!vol.walked) return fail(argv[1], vol.problems.back().what);
    // a header that lies about the image (its length, its type) is said
    // before the figures, which are the walk's of what the image holds
    for (const scan_problem &p : vol.problems)
        if (!p.has_block && p.path == vol.image)
            fprintf(stderr, "dvol_info: %s: %s\n", argv[1], p.what.c_str());
    uint32_t top = NO_NODE;
    if (argc == 3) {
        top = scan_lookup(&vol, argv[2]);
        if (top == NO_NODE) return fail(argv[2], "no such directory");
    }
    say(vol.image + ": block size " + num(uint32_t(vol.header.block_size)) + ", " +
        scan_count(vol.header.num_block, "block", "blocks") + ", image " +
        scan_count(vol.length, "byte", "bytes"));
    print_space(vol);
    print_map(vol);
    if (top != NO_NODE) print_tree(vol, top);
    return 0;
}
