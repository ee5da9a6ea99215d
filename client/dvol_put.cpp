// dvol_put [-r] [-q] [--shorten] HOSTFILE... DEST: copies host files into
// the volume byte for byte ("F", then "A" in pieces), and with -r host
// directories as trees ("D", then their entries); "dvol_put [-a] - DEST"
// appends standard input to the file DEST. Nothing is ever copied over a
// name the volume has already, unless -a asks to append to it: its files
// cannot be truncated.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "client.h"
#include "names.h"
#include "plan.h"
#include "reasons.h"
#include "tally.h"
#include "transfer.h"
#include "volume_path.h"

namespace {

constexpr char USAGE[] = "usage: dvol_put [-r] [-a] [-q] [--shorten] HOSTFILE... DEST\n";
// the HOSTFILE that stands for standard input; a host file of that name is
// reached as ./-
constexpr char STANDARD_INPUT[] = "-";

const program_help HELP = {
    .name = "dvol_put",
    .synopsis = "[-r] [-a] [-q] [--shorten] HOSTFILE... DEST",
    .purpose = "Copy host files (and with -r directories) into the served volume, byte for byte.",
    .arguments = "  HOSTFILE  a file of the host, or with -r a directory; - alone is standard\n"
                 "            input, appended to the file DEST as it comes, and ./- a host\n"
                 "            file of that name\n"
                 "  DEST      an absolute path of the volume: a directory that receives each\n"
                 "            HOSTFILE under its last name, or with one HOSTFILE a new name;\n"
                 "            a name the volume has already is never written over\n"
                 "  A file larger than the room left in the volume is refused before it is\n"
                 "  made; standard input, whose size is not known, goes in until the volume\n"
                 "  is full, and the refusal then says how many bytes went in. Host links\n"
                 "  are never followed, the HOSTFILE's own last part included.\n"
                 "  Each refusal prints one line on standard error, \"dvol_put: skipped\n"
                 "  HOSTFILE: REASON\", and the rest is still copied; the last line (on\n"
                 "  standard output) counts what was copied and, when anything was, what\n"
                 "  was skipped.\n",
    .options = "  -r             copy directories as trees\n"
               "  -a             with -: append to DEST when it exists (it is made when not)\n"
               "  -q             print the last line alone: no refusal line, no short name's\n"
               "                 line, no progress bar\n"
               "      --shorten  give a name over 8 bytes found on the host a short one\n"
               "                 (\"meeting-2024.txt\" -> \"me~1.txt\"), unique in its\n"
               "                 directory, and print \"dvol_put: HOST -> VOLUME\" for it;\n"
               "                 a DEST given, and names with a / or a control byte or\n"
               "                 . or .., are never renamed\n",
    .server = client_server_help(),
    .statuses = "  0  everything copied\n  1  anything refused or failed\n  2  a wrong command line\n",
};
// the bytes of one "A": far below the server's limit on a body, and large
// enough that the round trips cost little beside the writes
constexpr uint32_t PIECE = 1u << 20;
// a volume file's length is 32 bits, and APPEND_AT_END is no offset
constexpr uint64_t LONGEST = APPEND_AT_END - 1;

struct put_run {
    vol_link *link;
    bool recursive;
    bool shorten;  // --shorten
    copy_plan plan;
};

// The names in the host folder open at fd (which it leaves open), sorted
// so that a copy's lines come in the same order every time: 0 or an errno.
int host_names(int fd, std::vector<std::string> *names) {
    const int own = dup(fd);  // closedir closes the descriptor it reads
    if (own < 0) return errno;
    DIR *d = fdopendir(own);
    if (d == nullptr) {
        const int error_no = errno;
        close(own);
        return error_no;
    }
    errno = 0;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    const int error_no = errno;
    closedir(d);
    std::sort(names->begin(), names->end());
    return error_no;
}

// A host folder's descriptor, closed with the scope.
struct folder_fd {
    int fd = -1;
    ~folder_fd() {
        if (fd >= 0) close(fd);
    }
};

// Whether vol is free in the volume, refusing host when it is not.
bool target_free(put_run *run, const std::string &host, const std::string &vol) {
    stat_reply st{};
    const int32_t r = vol_stat(run->link, vol, &st);
    if (r == WIRE_ENSFD) return true;
    plan_refuse(&run->plan, -1, host, r == 0 ? vol + " exists" : vol + ": " + volume_reason(r));
    return false;
}

// The volume's name for the host name name, in a directory whose names so
// far are *taken: name itself, or with --shorten a short one (added to
// *taken) when its length is its only fault. "" with *out set, or the
// reason there is none.
std::string volume_name(const put_run &run, const std::string &name,
                        std::unordered_set<std::string> *taken, std::string *out) {
    const std::string why = name_refusal(name);
    if (why.empty()) {
        *out = name;
        return "";
    }
    // a name the host rule refuses is refused for what it holds, not for
    // its length: no other name makes it safe
    if (!host_name_refusal(name).empty()) return why;
    if (!run.shorten) return why + " (--shorten gives it a short one)";
    *out = short_name(name, *taken);
    if (out->empty()) return "no short name is left in its directory";
    taken->insert(*out);
    return "";
}

// The names that go in as they are, reserved before any short name is
// given, so that no short name takes one of them.
std::unordered_set<std::string> plain_names(const std::vector<std::string> &names) {
    std::unordered_set<std::string> taken;
    for (const std::string &name : names)
        if (name_refusal(name).empty()) taken.insert(name);
    return taken;
}

// What a copy says of an item that was given a short name, or "".
std::string renamed_note(const std::string &host, const std::string &name,
                         const std::string &given, const std::string &vol) {
    return name == given ? "" : host + " -> " + vol;
}

// Lays out host, the host name name inside the folder at, to be copied to
// vol, inside the directory item parent; check_target asks for vol to be
// looked up first (below the top, the directories are new and hold nothing
// yet); note is said once the item is made.
void lay_out(put_run *run, int at, const std::string &name, const std::string &host,
             const std::string &vol, int parent, bool check_target, const std::string &note) {
    struct stat st {};
    if (fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return plan_refuse(&run->plan, parent, host, host_reason(errno));
    if (S_ISLNK(st.st_mode))
        return plan_refuse(&run->plan, parent, host, "a symbolic link, not followed");
    const bool directory = S_ISDIR(st.st_mode);
    if (!directory && !S_ISREG(st.st_mode))
        return plan_refuse(&run->plan, parent, host, "not a regular file or directory");
    if (directory && !run->recursive)
        return plan_refuse(&run->plan, parent, host, "a directory (-r copies trees)");
    if (!directory && uint64_t(st.st_size) > LONGEST)
        return plan_refuse(&run->plan, parent, host, "larger than a file of the volume can be");
    std::vector<std::string> names;
    folder_fd folder;
    if (directory) {
        // the folder that fstatat saw may be a link by now: opened by
        // descriptor, its names are those of what was opened
        folder.fd = open_folder(at, name);
        if (folder.fd < 0) return plan_refuse(&run->plan, parent, host, host_reason(errno));
        const int error_no = host_names(folder.fd, &names);
        if (error_no != 0) return plan_refuse(&run->plan, parent, host, host_reason(error_no));
    }
    if (check_target && !target_free(run, host, vol)) return;
    const int here = plan_add(&run->plan, {.from = host,
                                           .to = vol,
                                           .name = name,
                                           .directory = directory,
                                           .size = directory ? 0 : uint64_t(st.st_size),
                                           .parent = parent,
                                           .note = note});
    // the directory is new in the volume: its names are those given here
    std::unordered_set<std::string> taken = plain_names(names);
    for (const std::string &child_name : names) {
        const std::string child = joined(host, child_name);
        std::string given;
        const std::string why = volume_name(*run, child_name, &taken, &given);
        if (!why.empty()) {
            plan_refuse(&run->plan, here, child, why);
            continue;
        }
        const std::string to = joined(vol, given);
        lay_out(run, folder.fd, child_name, child, to, here, false,
                renamed_note(child, child_name, given, to));
    }
}

// Lays out one operand: into dest when that is a directory of the volume
// (into), whose names are *taken, otherwise as dest itself, or refused with
// not_into.
void lay_out_operand(put_run *run, const std::string &host, const std::string &dest, bool into,
                     const std::string &not_into, std::unordered_set<std::string> *taken) {
    if (!into && !not_into.empty()) return plan_refuse(&run->plan, -1, host, not_into);
    // the operand's own path is the user's: only its last part is never a
    // link (its trailing slashes would make it followed)
    if (!into) {
        // a DEST given is the user's own name: it is never shortened
        const std::string why = name_refusal(path_last_name(dest));
        if (!why.empty()) return plan_refuse(&run->plan, -1, host, why);
        return lay_out(run, AT_FDCWD, path_trimmed(host), host, dest, -1, false, "");
    }
    const std::string name = path_last_name(host);
    std::string given;
    const std::string why = volume_name(*run, name, taken, &given);
    if (!why.empty()) return plan_refuse(&run->plan, -1, host, why);
    const std::string vol = joined(dest, given);
    lay_out(run, AT_FDCWD, path_trimmed(host), host, vol, -1, true,
            renamed_note(host, name, given, vol));
}

// The names of the volume directory dest and of the operands that go into
// it as they are: a short name given to an operand is none of them. When
// dest cannot be listed, a short name that meets a name of the volume is
// refused as existing, by the look-up of each operand.
std::unordered_set<std::string> names_into(put_run *run, const std::vector<std::string> &hosts,
                                           const std::string &dest) {
    std::vector<std::string> names;
    for (const std::string &host : hosts) names.push_back(path_last_name(host));
    std::vector<node_entry> nodes;
    if (vol_nodes(run->link, dest, &nodes) == 0)
        for (node_entry &n : nodes) names.push_back(std::move(n.name));
    return plain_names(names);
}

// Lays out every operand: into dest when it is a directory of the volume,
// as dest itself when it is not there and is the only one's name.
void lay_out_operands(put_run *run, const std::vector<std::string> &hosts,
                      const std::string &dest) {
    stat_reply st{};
    const int32_t r = vol_stat(run->link, dest, &st);
    const bool into = r == 0 && (st.kinds & STAT_DIR) != 0;
    std::string not_into;
    if (r == 0 && !into) not_into = dest + (hosts.size() > 1 ? " is not a directory" : " exists");
    if (r == WIRE_ENSFD && hosts.size() > 1) not_into = "no such directory " + dest;
    if (r != 0 && r != WIRE_ENSFD) not_into = dest + ": " + volume_reason(r);
    std::unordered_set<std::string> taken;
    if (into && run->shorten) taken = names_into(run, hosts, dest);
    for (const std::string &host : hosts) {
        lay_out_operand(run, host, dest, into, not_into, &taken);
        if (run->link->lost) return;  // said once, for this operand
    }
}

// The reason a host folder planned as item cannot be opened now.
std::string folder_refusal(int error_no) {
    if (error_no == ELOOP) return "a symbolic link, not followed";
    if (error_no == ENOTDIR) return "no longer a directory";
    return host_reason(error_no);
}

std::string make_directory(vol_link *link, const copy_item &item, int at, int *fd) {
    // the host folder first: one swapped for a link since it was laid out
    // makes nothing in the volume
    *fd = open_folder(at, item.name);
    if (*fd < 0) return folder_refusal(errno);
    const int32_t r = vol_make(link, 'D', item.to);
    if (r == 0) return "";
    close(*fd);
    return r == ASK_REFUSED ? vol_why_not_made(link, item.to) : volume_reason(r);
}

// Reads up to size bytes, fewer only at the end of the file: the count, or
// -1 with errno.
ssize_t read_piece(int fd, char *data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // a standard input left non-blocking by whoever opened it: its
        // writer has not caught up yet
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return -1;
            continue;
        }
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Appends what the host file open at fd holds to the volume file to, whose
// length is at, piece by piece (each a whole piece but the last, however
// a pipe delivers them): "" or the reason it stopped.
std::string append_all(vol_link *link, tally *t, int fd, const std::string &to, uint64_t at) {
    std::vector<char> piece(PIECE);
    for (;;) {
        const ssize_t n = read_piece(fd, piece.data(), PIECE);
        if (n < 0) return host_reason(errno);
        if (n == 0) return "";
        if (at + uint64_t(n) > LONGEST) return "grew larger than a file of the volume can be";
        append_reply done{};
        const int32_t r = vol_append(link, to, uint32_t(at), piece.data(), uint32_t(n), &done);
        if (r != 0) return volume_reason(r);
        tally_bytes(t, done.appended);
        at += done.appended;
        if (done.appended == 0 && done.end != at) return to + " was appended to meanwhile";
        if (done.appended < uint32_t(n)) return volume_reason(WIRE_ENMSD);
        if (n < ssize_t(PIECE)) return "";
    }
}

// Why a file of size bytes is not begun in the volume, or "": it would be
// left shortened, and a shortened file passes later for the whole one.
std::string room_refusal(vol_link *link, uint64_t size) {
    if (size == 0) return "";  // a new file takes no block of its own: an empty one always fits
    info_reply info{};
    const int32_t r = vol_info(link, &info);
    if (r != 0) return volume_reason(r);
    // a new file takes no block of its own: its bytes fill whole blocks
    const uint64_t room = uint64_t(info.free_blocks) * uint64_t(std::max(info.block_size, 0));
    if (size <= room) return "";
    return "no space left: needs " + std::to_string(size) + " bytes, " + std::to_string(room) +
           " free";
}

std::string copy_file(vol_link *link, tally *t, const copy_item &item, int at) {
    // O_NONBLOCK: a FIFO put in the file's place since it was laid out must
    // not hold the copy up; fstat then refuses it
    const int fd = openat(at, item.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == ELOOP ? "a symbolic link, not followed" : host_reason(errno);
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) why = host_reason(errno);
    if (why.empty() && !S_ISREG(st.st_mode)) why = "no longer a regular file";
    if (why.empty()) why = room_refusal(link, uint64_t(st.st_size));
    if (why.empty()) {
        const int32_t r = vol_make(link, 'F', item.to);
        if (r != 0) why = r == ASK_REFUSED ? vol_why_not_made(link, item.to) : volume_reason(r);
    }
    if (why.empty()) {
        const uint64_t before = t->bytes;
        why = append_all(link, t, fd, item.to, 0);
        // the volume file stays, with what went in, and cannot be truncated
        const std::string counts =
            std::to_string(t->bytes - before) + " of " + std::to_string(st.st_size) + " bytes";
        if (why == volume_reason(WIRE_ENMSD))
            why = "no space left, taken meanwhile by another change: " + item.to +
                  " is shortened, " + counts;
        else if (!why.empty())
            why += " (" + counts + " copied)";
    }
    close(fd);
    return why;
}

// Appends standard input to the volume file dest, made first unless append
// finds it there: "" or the reason it stopped. Its size is not known
// before it ends, so no room is asked first: it goes in until the volume is
// full, and the reason then says how much went in.
std::string put_stream(vol_link *link, tally *t, const std::string &dest, bool append) {
    stat_reply st{};
    const int32_t r = vol_stat(link, dest, &st);
    if (r != 0 && r != WIRE_ENSFD) return dest + ": " + volume_reason(r);
    const bool file = r == 0 && (st.kinds & STAT_FILE) != 0;
    if (r == 0 && !file) return dest + " is a directory: standard input goes to a file's name";
    if (file && !append) return dest + " exists (-a appends to it)";
    if (!file) {
        const int32_t made = vol_make(link, 'F', dest);
        if (made != 0)
            return made == ASK_REFUSED ? vol_why_not_made(link, dest) : volume_reason(made);
    }
    const uint64_t before = t->bytes;
    const std::string why = append_all(link, t, STDIN_FILENO, dest, file ? st.length : 0);
    const std::string went = std::to_string(t->bytes - before) + " bytes";
    if (why == volume_reason(WIRE_ENMSD))
        return "no space left: " + went + " went into " + dest + ", the rest was not copied";
    if (!why.empty()) return why + " (" + went + " went into " + dest + ")";
    t->files++;
    return "";
}

}  // namespace

int main(int argc, char *argv[]) {
    // a server that goes away is a refusal to report, not a signal to die of
    signal(SIGPIPE, SIG_IGN);
    help_answer(argc, argv, HELP);
    client_begin("dvol_put");
    bool recursive = false;
    bool append = false;
    bool shorten = false;
    tally t{.tool = "dvol_put"};
    constexpr int SHORTEN = 1;
    const option long_options[] = {{"shorten", no_argument, nullptr, SHORTEN},
                                   {nullptr, 0, nullptr, 0}};
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "raq", long_options, nullptr)) != -1;) {
        if (c == 'r' || c == 'a' || c == 'q' || c == SHORTEN) {
            (c == 'r' ? recursive : c == 'a' ? append : c == 'q' ? t.quiet : shorten) = true;
            continue;
        }
        // an unknown long option leaves optopt 0: the word itself is named
        if (optopt == 0)
            fprintf(stderr, "dvol_put: unknown option %s\n%s", argv[optind - 1], USAGE);
        else
            fprintf(stderr, "dvol_put: unknown option -%c\n%s", optopt, USAGE);
        return 2;
    }
    if (argc - optind < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::vector<std::string> hosts(argv + optind, argv + argc - 1);
    const std::string dest = path_trimmed(argv[argc - 1]);
    if (dest.empty() || dest[0] != '/') {
        fprintf(stderr, "dvol_put: volume paths begin with /: %s\n%s", argv[argc - 1], USAGE);
        return 2;
    }
    const bool stream = std::find(hosts.begin(), hosts.end(), STANDARD_INPUT) != hosts.end();
    if (stream && hosts.size() > 1) {
        fprintf(stderr, "dvol_put: - (standard input) goes alone, to a file DEST\n%s", USAGE);
        return 2;
    }
    if (append && !stream) {
        fprintf(stderr, "dvol_put: -a appends standard input (-) only\n%s", USAGE);
        return 2;
    }
    client_path();
    client_connect();

    vol_link link{.ch = sk_client};
    if (stream) {
        const std::string why = put_stream(&link, &t, dest, append);
        if (!why.empty()) tally_refuse(&t, "standard input", why);
        return tally_end(&t);
    }
    put_run run{.link = &link, .recursive = recursive, .shorten = shorten, .plan = {}};
    lay_out_operands(&run, hosts, dest);
    const copy_steps steps{
        .make_directory = [&](const copy_item &item, int at,
                              int *fd) { return make_directory(&link, item, at, fd); },
        .copy_file = [&](const copy_item &item, int at) { return copy_file(&link, &t, item, at); },
        .stop = &link.lost};
    plan_run(run.plan, steps, &t);
    return tally_end(&t);
}
