// dvol_ls [-l] [-R] PATH: lists a directory of the volume. Without options,
// the names as the server's "L" joins them, as the tool always printed
// them. With -l, one entry a line with its kind and length (one "P") and a
// last line of totals with the volume's free space ("I"); with -R, the tree
// below PATH, each directory after a heading of its own.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "protocol.h"
#include "reasons.h"
#include "shown.h"
#include "transfer.h"
#include "volume_path.h"

namespace {

constexpr char USAGE[] = "usage: dvol_ls [-l] [-R] PATH\n";

const program_help HELP = {
    .name = "dvol_ls",
    .synopsis = "[-l] [-R] PATH",
    .purpose = "List a directory of the served volume: its names, or with -l their kinds and lengths.",
    .arguments =
        "  PATH  the directory, an absolute path of the volume (/ or /docs); without\n"
        "        options its names, separated by tabs: on a terminal, control bytes\n"
        "        in names show as \\n, \\xHH and a backslash as \\\\, piped as stored\n"
        "  With -l or -R a name shows so piped too, and a refusal is said in a line\n"
        "  on standard error.\n",
    .options =
        "  -l             one entry a line: its kind (d a directory, - a file, ?\n"
        "                 neither), its length in bytes (a directory's: 20 for each of\n"
        "                 its entries) and its name, \".\" and \"..\" included; then the\n"
        "                 count of entries, the bytes of the files and the free bytes\n"
        "  -R             the directories below PATH too, depth first in the volume's\n"
        "                 order, each after its line \"dvol_ls: listing DIR\" (one name\n"
        "                 a line without -l); a directory already on the way down (a\n"
        "                 damaged image's cycle) is not entered again: a line says so\n",
    .server = client_server_help(),
    .statuses = "  0  listed\n  1  otherwise\n",
};

// The listing that the tool has always printed: the names as "L" joins them.
int list_plain(const char *dir) {
    client_connect();
    client_built(build_path_request(&msg, 'L', dir));
    if (client_exchange() != '0') return 1;
    printf("dvol_ls: listing %s\n", dir);
    if (msg.buffer == nullptr) return 0;
    // a received body is always followed by a zero byte, so it prints as a
    // string; piped, as it came
    if (!isatty(STDOUT_FILENO)) {
        printf(" %s\n", msg.buffer);
        return 0;
    }
    // on a terminal, names that an older image may hold with control bytes
    // in them must not move the cursor, clear the screen or fake a line;
    // the tabs stay, they separate the names (a tab inside a stored name
    // cannot be told from them)
    printf(" %s\n", shown(msg.buffer, shown_as::listing).c_str());
    return 0;
}

// n with a comma between each three digits: "70,411".
std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// A line on standard error, after what standard output holds so far, so
// that on one terminal it stands where it happened.
void say(const std::string &text) {
    fflush(stdout);
    fprintf(stderr, "dvol_ls: %s\n", text.c_str());
}

// Why a "P" or "I" was refused, in words. The one place that turns a
// listing's refusal into text.
std::string listing_refusal(int32_t code) { return volume_reason(code); }

// A path of the volume or a name, as the listings of -l and -R show it: a
// line each, so a newline (and any control byte) in a stored name must
// never reach the output as it is, piped or not.
std::string seen(const std::string &text) { return shown(text, shown_as::listing); }

struct ls_walk {
    vol_link link;
    bool longer = false;  // -l
    bool tree = false;    // -R
    bool failed = false;  // something was not listed: status 1
    bool stopped = false;  // nothing more can be listed
    bool asked_space = false;
    info_reply space{};
    // every listing's entries so far: a tree of the volume holds at most
    // as many as its blocks have room for, so more mean that the same
    // directories are reached again and again (a damaged image)
    uint64_t entries = 0;
    // the directories being listed, from PATH down: id and path
    struct on_path {
        uint64_t id;
        std::string path;
    };
    std::vector<on_path> path{};
};

void not_listed(ls_walk *w, const std::string &text) {
    say(text);
    w->failed = true;
}

void stop(ls_walk *w, const std::string &text) {
    not_listed(w, text);
    w->stopped = true;
}

// "I", asked once for the whole run: the free space and the bound on the
// entries.
bool ask_space(ls_walk *w) {
    if (w->asked_space) return true;
    const int32_t r = vol_info(&w->link, &w->space);
    if (r != 0 || w->space.block_size <= 0) {
        stop(w, "the volume's space is unknown: " + listing_refusal(r != 0 ? r : ASK_ODD));
        return false;
    }
    w->asked_space = true;
    return true;
}

uint64_t entries_held(const info_reply &space) {
    return uint64_t(space.blocks) * uint64_t(space.block_size) / WIRE_ENTRY_SIZE;
}

char kind_letter(uint8_t kind) {
    if (kind == STAT_DIR) return 'd';
    return kind == STAT_FILE ? '-' : '?';
}

// A directory's length is shown in bytes, as the mount shows it, so that
// one column holds bytes only.
uint64_t shown_length(const node_entry &n) {
    return n.kind == STAT_DIR ? uint64_t(n.length) * WIRE_ENTRY_SIZE : n.length;
}

void print_long(const ls_walk &w, const std::vector<node_entry> &nodes) {
    uint64_t bytes = 0;
    for (const node_entry &n : nodes) {
        printf("%c %13s  %s\n", kind_letter(n.kind), grouped(shown_length(n)).c_str(),
               seen(n.name).c_str());
        if (n.kind == STAT_FILE) bytes += n.length;
    }
    const uint64_t free_bytes = uint64_t(w.space.free_blocks) * uint64_t(w.space.block_size);
    printf("%8s %s %10s bytes in files, %s bytes free\n", grouped(nodes.size()).c_str(),
           nodes.size() == 1 ? "entry" : "entries", grouped(bytes).c_str(),
           grouped(free_bytes).c_str());
}

void print_names(const std::vector<node_entry> &nodes) {
    for (const node_entry &n : nodes) printf("%s\n", seen(n.name).c_str());
}

// Where a directory entry already on the way down lies, or null.
const ls_walk::on_path *already_on_path(const ls_walk &w, uint64_t id) {
    if (id == 0) return nullptr;  // no id given: nothing to tell apart
    for (const ls_walk::on_path &p : w.path)
        if (p.id == id) return &p;
    return nullptr;
}

void list_tree(ls_walk *w, const std::string &dir, uint64_t id);

// The subdirectories of dir that -R enters, in the volume's order; "." and
// ".." are the directory and its parent, never entered.
void enter_subdirectories(ls_walk *w, const std::string &dir,
                          const std::vector<node_entry> &nodes) {
    for (const node_entry &n : nodes) {
        if (w->stopped) return;
        if (n.kind != STAT_DIR || n.name == "." || n.name == "..") continue;
        // a damaged entry's name may be no name a path can reach: an empty
        // one, or one with a "/" that would lead somewhere else
        if (n.name.empty() || n.name.find('/') != std::string::npos) {
            not_listed(w, seen(dir) + ": the directory \"" + seen(n.name) +
                              "\" has a name no path can reach: not entered");
            continue;
        }
        const std::string sub = joined(dir, n.name);
        if (const ls_walk::on_path *p = already_on_path(*w, n.id)) {
            not_listed(w, seen(sub) + ": the same directory as " + seen(p->path) +
                              ", already on the way down: not entered");
            continue;
        }
        if (sub.size() > WIRE_PATH_MAX) {
            not_listed(w, seen(sub) + ": longer than a path of the volume: not entered");
            continue;
        }
        list_tree(w, sub, n.id);
    }
}

// Lists dir (and with -R what lies below it); id is its directory's, or 0
// when not known yet (PATH's own, which its "." gives).
void list_tree(ls_walk *w, const std::string &dir, uint64_t id) {
    std::vector<node_entry> nodes;
    const int32_t r = vol_nodes(&w->link, dir, &nodes);
    if (r == ASK_LOST) {
        stop(w, seen(dir) + ": " + listing_refusal(r));
        return;
    }
    if (r != 0) {
        not_listed(w, seen(dir) + ": " + listing_refusal(r));
        return;
    }
    if (!ask_space(w)) return;
    w->entries += nodes.size();
    if (w->entries > entries_held(w->space)) {
        stop(w, seen(dir) + ": more entries than the volume can hold: the listing stops");
        return;
    }
    printf("dvol_ls: listing %s\n", seen(dir).c_str());
    if (w->longer) print_long(*w, nodes);
    else print_names(nodes);
    if (!w->tree) return;
    if (id == 0 && !nodes.empty() && nodes[0].name == ".") id = nodes[0].id;
    w->path.push_back({.id = id, .path = dir});
    enter_subdirectories(w, dir, nodes);
    w->path.pop_back();
}

struct ls_options {
    bool longer = false;
    bool tree = false;
    int first_operand = 1;
};

// The options before PATH, as -l, -R, -lR or -l -R, "--" ending them; an
// argument after PATH is ignored, as it always was, whatever it looks
// like. False, saying which, for an unknown option.
bool read_options(int argc, char *argv[], ls_options *o) {
    for (; o->first_operand < argc; o->first_operand++) {
        const std::string arg = argv[o->first_operand];
        if (arg == "--") {
            o->first_operand++;
            return true;
        }
        if (arg.size() < 2 || arg[0] != '-') return true;
        for (size_t i = 1; i < arg.size(); i++) {
            if (arg[i] == 'l' || arg[i] == 'R') {
                (arg[i] == 'l' ? o->longer : o->tree) = true;
                continue;
            }
            const std::string which = arg[1] == '-' ? arg : std::string("-") + arg[i];
            fprintf(stderr, "dvol_ls: unknown option %s\n%s", shown(which, shown_as::line).c_str(),
                    USAGE);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[]) {
    help_answer(argc, argv, HELP);
    client_begin("dvol_ls");
    ls_options o;
    if (!read_options(argc, argv, &o)) return 1;
    if (o.first_operand >= argc)
        client_usage("dvol_ls: errore nome cartella su cui listare mancante\n");
    const char *dir = argv[o.first_operand];
    client_volume_path(dir);
    client_path();
    if (!o.longer && !o.tree) return list_plain(dir);
    client_connect();
    ls_walk w{.link = {.ch = sk_client}, .longer = o.longer, .tree = o.tree};
    list_tree(&w, dir, 0);
    // a listing that did not reach its reader is no success
    if (fflush(stdout) != 0 || ferror(stdout)) {
        say("cannot write to standard output");
        return 1;
    }
    return w.failed ? 1 : 0;
}
