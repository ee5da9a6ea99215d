// dvol_get [-r] [-f] SOURCE... HOSTDEST: copies files of the volume out to
// the host byte for byte ("S", then "G" in pieces), and with -r directories
// of the volume as trees ("L", then an "S" for each name). A host file is
// never written over unless -f, and a symbolic link is never followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "client.h"
#include "names.h"
#include "plan.h"
#include "reasons.h"
#include "tally.h"
#include "transfer.h"

namespace {

constexpr char USAGE[] = "usage: dvol_get [-r] [-f] SOURCE... HOSTDEST\n";

const program_help HELP = {
    .name = "dvol_get",
    .synopsis = "[-r] [-f] SOURCE... HOSTDEST",
    .purpose = "Copy files (and with -r directories) of the served volume out to the host, byte for byte.",
    .arguments = "  SOURCE    a file of the volume, or with -r a directory: an absolute path\n"
                 "  HOSTDEST  a host directory that receives each SOURCE under its last name,\n"
                 "            or with one SOURCE a new name; symbolic links are never followed\n",
    .options = "  -r             copy directories as trees\n"
               "  -f             write over host files that exist, and into directories\n",
    .server = client_server_help(),
    .statuses = "  0  everything copied\n  1  anything refused or failed\n  2  a wrong command line\n",
};
// the bytes of one "G": far below what the server allocates without
// trouble, and large enough that the round trips cost little
constexpr uint32_t PIECE = 1u << 20;

struct get_run {
    vol_link *link;
    bool recursive;
    bool force;
    copy_plan plan;
};

// Lays out vol, of which "S" said st, to be copied to host inside the
// directory item parent.
void lay_out(get_run *run, const std::string &vol, const stat_reply &st, const std::string &host,
             int parent) {
    const bool directory = run->recursive && (st.kinds & STAT_DIR) != 0;
    if (!directory && (st.kinds & STAT_FILE) == 0)
        return plan_refuse(&run->plan, parent, vol, "a directory (-r copies trees)");
    if (!directory) {
        plan_add(&run->plan, {.from = vol, .to = host, .size = st.length, .parent = parent});
        return;
    }
    // the host has room for one of the two under the name: the directory
    // holds more
    if ((st.kinds & STAT_FILE) != 0)
        plan_refuse(&run->plan, parent, vol + " (the file)",
                    "a directory of the same name is copied");
    std::vector<std::string> names;
    const int32_t r = vol_list(run->link, vol, &names);
    if (r != 0) return plan_refuse(&run->plan, parent, vol, volume_reason(r));
    const int here =
        plan_add(&run->plan, {.from = vol, .to = host, .directory = true, .parent = parent});
    for (const std::string &name : names) {
        const std::string child = joined(vol, name);
        stat_reply child_st{};
        const int32_t c = vol_stat(run->link, child, &child_st);
        if (c != 0) {
            plan_refuse(&run->plan, here, child, volume_reason(c));
            if (run->link->lost) return;
            continue;
        }
        lay_out(run, child, child_st, joined(host, name), here);
        if (run->link->lost) return;
    }
}

// Lays out one operand: into dest when that is a host directory (into),
// otherwise as dest itself, or refused with not_into.
void lay_out_operand(get_run *run, const std::string &source, const std::string &dest, bool into,
                     const std::string &not_into) {
    if (!into && !not_into.empty()) return plan_refuse(&run->plan, -1, source, not_into);
    const std::string vol = trimmed(source);
    if (into && last_part(vol).empty())
        return plan_refuse(&run->plan, -1, source, "no name to copy it under");
    stat_reply st{};
    const int32_t r = vol_stat(run->link, vol, &st);
    if (r != 0) return plan_refuse(&run->plan, -1, source, volume_reason(r));
    lay_out(run, vol, st, into ? joined(dest, last_part(vol)) : dest, -1);
}

void lay_out_operands(get_run *run, const std::vector<std::string> &sources,
                      const std::string &dest) {
    struct stat st {};
    const bool found = stat(dest.c_str(), &st) == 0;
    const bool into = found && S_ISDIR(st.st_mode);
    std::string not_into;
    if (!into && sources.size() > 1)
        not_into = found ? dest + " is not a directory" : "no such directory " + dest;
    for (const std::string &source : sources) {
        lay_out_operand(run, source, dest, into, not_into);
        if (run->link->lost) return;  // said once, for this operand
    }
}

std::string make_directory(bool force, const copy_item &item) {
    // mode 0777 less the umask, as for any new folder
    if (mkdir(item.to.c_str(), 0777) == 0) return "";
    if (errno != EEXIST) return item.to + ": " + host_reason(errno);
    struct stat st {};
    if (lstat(item.to.c_str(), &st) != 0) return item.to + ": " + host_reason(errno);
    if (S_ISLNK(st.st_mode)) return item.to + " is a symbolic link, not followed";
    if (!S_ISDIR(st.st_mode)) return item.to + " exists and is not a directory";
    return force ? "" : item.to + " exists (-f copies into it)";
}

// Writes all size bytes, whatever the pieces the host takes: 0 or an errno.
int write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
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

std::string copy_file(vol_link *link, tally *t, bool force, const copy_item &item) {
    // O_NONBLOCK: with -f a FIFO in the file's place must not hold the copy
    // up; fstat then refuses it. The mode is 0666 less the umask.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                      (force ? O_TRUNC : O_EXCL);
    const int fd = open(item.to.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) return item.to + " exists (-f overwrites)";
    if (fd < 0 && errno == ELOOP) return item.to + " is a symbolic link, not followed";
    if (fd < 0) return item.to + ": " + host_reason(errno);
    struct stat st {};
    std::string why;
    if (fstat(fd, &st) != 0) why = item.to + ": " + host_reason(errno);
    if (why.empty() && !S_ISREG(st.st_mode)) why = item.to + " is not a regular file";
    const uint64_t before = t->bytes;
    if (why.empty()) why = fetch_all(link, t, fd, item);
    if (close(fd) != 0 && why.empty()) why = item.to + ": " + host_reason(errno);
    if (why.empty() || !S_ISREG(st.st_mode)) return why;
    // a file made here and left half-copied would pass for the whole one
    if (!force) {
        unlink(item.to.c_str());
        return why;
    }
    return why + " (" + item.to + " holds " + std::to_string(t->bytes - before) + " of " +
           std::to_string(item.size) + " bytes)";
}

}  // namespace

int main(int argc, char *argv[]) {
    // a server that goes away is a refusal to report, not a signal to die of
    signal(SIGPIPE, SIG_IGN);
    help_answer(argc, argv, HELP);
    client_begin("dvol_get");
    bool recursive = false;
    bool force = false;
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "rf")) != -1;) {
        if (c == 'r' || c == 'f') {
            (c == 'r' ? recursive : force) = true;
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
    client_path();
    client_connect();

    vol_link link{.ch = sk_client};
    tally t{.tool = "dvol_get"};
    get_run run{.link = &link, .recursive = recursive, .force = force, .plan = {}};
    lay_out_operands(&run, sources, argv[argc - 1]);
    const copy_steps steps{
        .make_directory = [&](const copy_item &item) { return make_directory(force, item); },
        .copy_file = [&](const copy_item &item) { return copy_file(&link, &t, force, item); },
        .stop = &link.lost};
    plan_run(run.plan, steps, &t);
    return tally_end(&t);
}
