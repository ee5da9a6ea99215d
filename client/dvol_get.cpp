// dvol_get [-r] [-f] [-q] SOURCE... HOSTDEST: copies files of the volume
// out to the host byte for byte ("S", then "G" in pieces), and with -r
// directories of the volume as trees (a "P" for each directory); a HOSTDEST
// of "-" is standard output, which takes the files' bytes one after the
// other. A host file is never written over unless -f, a symbolic link is
// never followed, and nothing lands outside HOSTDEST: the host folders are
// made and opened by descriptor, one name at a time (get_walk.h plans the
// names).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "get_walk.h"
#include "names.h"
#include "plan.h"
#include "reasons.h"
#include "tally.h"
#include "transfer.h"
#include "volume_path.h"

namespace {

constexpr char USAGE[] = "usage: dvol_get [-r] [-f] [-q] SOURCE... HOSTDEST\n";
// the HOSTDEST that stands for standard output; a host file of that name
// is reached as ./-
constexpr char STANDARD_OUTPUT[] = "-";

const program_help HELP = {
    .name = "dvol_get",
    .synopsis = "[-r] [-f] [-q] SOURCE... HOSTDEST",
    .purpose = "Copy files (and with -r directories) of the served volume out to the host, byte for byte.",
    .arguments = "  SOURCE    a file of the volume, or with -r a directory: an absolute path;\n"
                 "            / into an existing directory copies the root's contents into it\n"
                 "  HOSTDEST  a host directory that receives each SOURCE under its last name,\n"
                 "            or with one SOURCE a new name; a HOSTDEST that is a symbolic\n"
                 "            link is refused, and no link below it is ever followed;\n"
                 "            - is standard output, which takes the files' bytes one after\n"
                 "            the other (no directory, no -r; the last line goes to standard\n"
                 "            error), and ./- a host file of that name\n"
                 "  A volume name that the host cannot take as one name (empty, ., .., or\n"
                 "  with a / or a control byte), a directory that holds itself, and a\n"
                 "  length past what the volume can hold are refused; the rest is copied.\n"
                 "  Each refusal prints one line on standard error, \"dvol_get: skipped\n"
                 "  SOURCE: REASON\", and the last line (on standard output) counts what was\n"
                 "  copied and, when anything was, what was skipped.\n",
    .options = "  -r             copy directories as trees\n"
               "  -f             write over host files that exist, and into directories\n"
               "  -q             print the last line alone: no refusal line, no progress bar\n",
    .server = client_server_help(),
    .statuses = "  0  everything copied\n  1  anything refused or failed\n  2  a wrong command line\n",
};
// the bytes of one "G": far below what the server allocates without
// trouble, and large enough that the round trips cost little
constexpr uint32_t PIECE = 1u << 20;

// What "S" of vol says, as the walk takes it.
int32_t stat_node(vol_link *link, const std::string &vol, vol_node *out) {
    stat_reply st{};
    const int32_t r = vol_stat(link, vol, &st);
    if (r != 0) return r;
    *out = {.kinds = st.kinds, .length = st.length, .dir_id = st.dir_id};
    return 0;
}

// What "P" of vol says, as the walk takes it.
int32_t list_nodes(vol_link *link, const std::string &vol, std::vector<vol_listed> *out) {
    std::vector<node_entry> nodes;
    const int32_t r = vol_nodes(link, vol, &nodes);
    if (r != 0) return r;
    out->clear();
    // a file's id is its entry's: only a directory's tells of a cycle
    for (node_entry &n : nodes)
        out->push_back({.name = std::move(n.name),
                        .node = {.kinds = n.kind,
                                 .length = n.length,
                                 .dir_id = n.kind == STAT_DIR ? n.id : 0}});
    return 0;
}

// The host destination as the copy takes it: a folder opened once, by
// descriptor, that the operands go into (into), or a new name; a symbolic
// link is neither.
struct host_dest {
    std::string path{};
    int fd = -1;           // the folder, when into; owned
    std::string not_into{};  // why no operand can be copied, or ""
    bool into() const { return fd >= 0; }
};

host_dest open_dest(const std::string &given, size_t operands) {
    host_dest d{.path = path_trimmed(given)};
    struct stat st {};
    // the trailing slashes would make lstat follow a link
    if (lstat(d.path.c_str(), &st) != 0) {
        if (operands > 1) d.not_into = "no such directory " + d.path;
        return d;
    }
    if (S_ISLNK(st.st_mode)) {
        d.not_into = d.path + " is a symbolic link, not followed";
        return d;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (operands > 1) d.not_into = d.path + " is not a directory";
        return d;
    }
    d.fd = open_folder(AT_FDCWD, d.path);
    if (d.fd < 0) d.not_into = d.path + ": " + host_reason(errno);
    return d;
}

// The walk's reason for a host name at that cannot be opened as a folder.
std::string folder_refusal(int at, const copy_item &item, int error_no) {
    struct stat st {};
    if (fstatat(at, item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return item.to + " is a symbolic link, not followed";
        if (!S_ISDIR(st.st_mode)) return item.to + " exists and is not a directory";
    }
    return item.to + ": " + host_reason(error_no);
}

std::string make_directory(bool force, const copy_item &item, int at, int *fd) {
    // mode 0777 less the umask, as for any new folder
    const bool made = mkdirat(at, item.name.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return item.to + ": " + host_reason(errno);
    // opened by its name again, never through a link swapped in since
    *fd = open_folder(at, item.name);
    if (*fd < 0) return folder_refusal(at, item, errno);
    if (made || force) return "";
    close(*fd);
    return item.to + " exists (-f copies into it)";
}

// Writes all size bytes, whatever the pieces the host takes: 0 or an errno.
int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // a standard output left non-blocking by whoever opened it (a pipe
        // whose reader is slow) takes the rest once it has room
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
            continue;
        }
        if (n < 0) return errno;
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Copies the volume file item.from to the host file open at fd: "" or the
// reason it stopped.
std::string fetch_all(vol_link *link, tally *t, int fd, const copy_item &item) {
    std::string bytes;
    for (uint64_t at = 0; at < item.size;) {
        const int32_t count = int32_t(std::min<uint64_t>(PIECE, item.size - at));
        const int32_t r = vol_range(link, item.from, uint32_t(at), count, &bytes);
        if (r != 0) return volume_reason(r);
        // the volume's files only grow: one shorter than it was is not ours
        if (bytes.empty()) return "the volume file ended before its length";
        const int error_no = write_all(fd, bytes.data(), bytes.size());
        if (error_no != 0) return item.to + ": " + host_reason(error_no);
        at += bytes.size();
        tally_bytes(t, bytes.size());
    }
    return "";
}

std::string copy_file(vol_link *link, tally *t, bool force, const copy_item &item, int at) {
    // O_NONBLOCK: with -f a FIFO in the file's place must not hold the copy
    // up; fstat then refuses it. The mode is 0666 less the umask. The file
    // is emptied only once it is known to be a regular one.
    const int flags =
        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (force ? 0 : O_EXCL);
    const int fd = openat(at, item.name.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) return item.to + " exists (-f overwrites)";
    if (fd < 0 && errno == ELOOP) return item.to + " is a symbolic link, not followed";
    if (fd < 0) return item.to + ": " + host_reason(errno);
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) why = item.to + ": " + host_reason(errno);
    if (why.empty() && !S_ISREG(st.st_mode)) why = item.to + " is not a regular file";
    if (why.empty() && force && ftruncate(fd, 0) != 0) why = item.to + ": " + host_reason(errno);
    const uint64_t before = t->bytes;
    if (why.empty()) why = fetch_all(link, t, fd, item);
    if (close(fd) != 0 && why.empty()) why = item.to + ": " + host_reason(errno);
    if (why.empty() || !S_ISREG(st.st_mode)) return why;
    // a file made here and left half-copied would pass for the whole one
    if (!force) {
        unlinkat(at, item.name.c_str(), 0);
        return why;
    }
    return why + " (" + item.to + " holds " + std::to_string(t->bytes - before) + " of " +
           std::to_string(item.size) + " bytes)";
}

// Copies the volume file item.from to standard output: "" or the reason it
// stopped, with what went out before.
std::string copy_to_output(vol_link *link, tally *t, const copy_item &item) {
    const uint64_t before = t->bytes;
    const std::string why = fetch_all(link, t, STDOUT_FILENO, item);
    // bytes written to a pipe cannot be taken back: the line says how many
    if (why.empty() || t->bytes == before) return why;
    return why + " (" + std::to_string(t->bytes - before) + " of " + std::to_string(item.size) +
           " bytes written)";
}

}  // namespace

int main(int argc, char *argv[]) {
    // a server that goes away is a refusal to report, not a signal to die of
    signal(SIGPIPE, SIG_IGN);
    help_answer(argc, argv, HELP);
    client_begin("dvol_get");
    bool recursive = false;
    bool force = false;
    tally t{.tool = "dvol_get"};
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "rfq")) != -1;) {
        if (c == 'r' || c == 'f' || c == 'q') {
            (c == 'r' ? recursive : c == 'f' ? force : t.quiet) = true;
            continue;
        }
        fprintf(stderr, "dvol_get: unknown option -%c\n%s", optopt, USAGE);
        return 2;
    }
    if (argc - optind < 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::vector<std::string> sources(argv + optind, argv + argc - 1);
    for (const std::string &source : sources) {
        if (!source.empty() && source[0] == '/') continue;
        fprintf(stderr, "dvol_get: volume paths begin with /: %s\n%s", source.c_str(), USAGE);
        return 2;
    }
    const bool stream = std::string(argv[argc - 1]) == STANDARD_OUTPUT;
    if (stream && recursive) {
        fprintf(stderr, "dvol_get: -r copies trees, and standard output takes only files\n%s",
                USAGE);
        return 2;
    }
    // standard output carries the bytes alone
    if (stream) t.summary = stderr;
    client_path();
    client_connect();

    vol_link link{.ch = sk_client};
    // what the volume can hold bounds every listing and file it lays out
    info_reply info{};
    const int32_t r = vol_info(&link, &info);
    if (r != 0 || info.block_size <= 0) {
        fprintf(stderr, "dvol_get: the volume's size is unknown: %s\n",
                volume_reason(r != 0 ? r : ASK_ODD).c_str());
        return 1;
    }
    host_dest dest = stream ? host_dest{.path = "standard output"}
                            : open_dest(argv[argc - 1], sources.size());
    get_walk walk{
        .recursive = recursive,
        .stream = stream,
        .capacity = uint64_t(info.blocks) * uint64_t(info.block_size),
        .stat = [&](const std::string &vol, vol_node *out) { return stat_node(&link, vol, out); },
        .list = [&](const std::string &vol,
                    std::vector<vol_listed> *out) { return list_nodes(&link, vol, out); },
        .lost = [&] { return link.lost; },
    };
    if (dest.into()) walk.plan.base = dest.fd;
    get_lay_out(&walk, sources, dest.path, dest.into(), dest.not_into);
    const copy_steps steps{
        .make_directory = [&](const copy_item &item, int at,
                              int *fd) { return make_directory(force, item, at, fd); },
        .copy_file = [&](const copy_item &item, int at) {
            return stream ? copy_to_output(&link, &t, item) : copy_file(&link, &t, force, item, at);
        },
        .stop = &link.lost};
    plan_run(walk.plan, steps, &t);
    if (dest.fd >= 0) close(dest.fd);
    return tally_end(&t);
}
