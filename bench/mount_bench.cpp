// The mount: the real server and a real kernel mount of its volume
// (dvol_mount -f), driven by the real cp, ls, find and tar programs, each started from
// here, its output read and dropped. The yardstick is the same program on a
// plain folder of the same disk, and sshfs over a local sftp-server where
// both are installed, the sides taking turns so that the machine's load
// weighs on all alike. Where the mount cannot be made here, the run
// says why and the rows read "skipped". The server runs at --sync off, as
// neither the plain folder nor sshfs syncs (the same work), and once more
// in its default mode, --sync full; its syncs are counted (sync_count.h):
// the label says what the mount's side spent in them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "benches.h"
#include "child.h"
#include "files.h"
#include "scratch.h"
#include "sshfs_side.h"
#include "sync_count.h"

namespace {

constexpr uint64_t FILE_BYTES = uint64_t{64} << 20;
constexpr int BLOCK_SIZE = 4096;
constexpr int CP_ROUNDS = 3;
// the volume removes nothing, so every round's copy stays: room for all
constexpr int ENTRIES = 1000;
constexpr int LS_ROUNDS = 10;
constexpr size_t FILE_SMALL = 1000;  // bytes of each file listed, found or unpacked
constexpr int FIND_DIRS = 50, FIND_FILES = 100;
constexpr int FIND_ROUNDS = 5;
constexpr int TAR_ROUNDS = 3;
constexpr int STATS = 20000;       // stats of one unchanged file, on each side
constexpr int SEEN_CHANGES = 200;  // appends by a tool, each awaited by the mount's stat
// how long a change may take to show before the figure is given up
constexpr double SEEN_GIVE_UP_S = 60;
// a block per small file and directory, with some to spare
constexpr uint32_t SMALL_BLOCKS = ENTRIES + FIND_DIRS * (FIND_FILES + 1) + TAR_ROUNDS * ENTRIES + 64;
constexpr uint32_t NUM_BLOCK = (CP_ROUNDS + 1) * uint32_t(FILE_BYTES / BLOCK_SIZE) + SMALL_BLOCKS;

std::string found(std::initializer_list<const char *> paths) {
    for (const char *p : paths)
        if (access(p, X_OK) == 0) return p;
    return "";
}

std::string fusermount() { return found({"/usr/bin/fusermount3", "/bin/fusermount3"}); }

// Why no mount can be made here, or "" when one can.
std::string unmountable() {
    const int fd = open("/dev/fuse", O_RDWR);
    if (fd < 0) return "skipped: /dev/fuse cannot be opened";
    close(fd);
    if (fusermount().empty()) return "skipped: fusermount3 is missing (apt-get install fuse3)";
    if (access(bin("dvol_mount").c_str(), X_OK) != 0)
        return "skipped: " + bin("dvol_mount") + " not built (needs libfuse3-dev)";
    if (found({"/bin/cp", "/usr/bin/cp"}).empty() || found({"/bin/ls", "/usr/bin/ls"}).empty())
        return "skipped: cp or ls is missing";
    return "";
}

bool is_mount_point(const std::string &path) {
    struct stat here, parent;
    return stat(path.c_str(), &here) == 0 && stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// The served, mounted volume beside a plain folder, all in one folder.
struct mounted {
    std::string dir, point, plain;
    std::string syncs;  // the server's sync count
    Child server;
    Child mount;
};

// Starts dvol_mount -f at point, from dir, its output under tag, and waits
// until the mount is in place: true, or false with *why said.
bool start_mount(Child *mount, const std::string &dir, const std::string &point,
                 const std::string &tag, std::string *why) {
    *mount = start({bin("dvol_mount"), "-f", point}, dir, tag);
    for (int waited_ms = 0; mount->pid > 0 && waited_ms < 30000; waited_ms += 2) {
        if (is_mount_point(point)) return true;
        int status = -1;
        if (child_ended(*mount, &status)) {
            *why = "dvol_mount ended with status " + std::to_string(status) +
                   " before the mount was in place: " + read_file(mount->err_file);
            return false;
        }
        usleep(2000);
    }
    *why = "the mount was not in place within 30 s";
    return false;
}

bool mount_volume(mounted *m, const char *mode, std::string *why) {
    m->dir = scratch_subdir("mount");
    m->point = m->dir + "/mnt";
    m->plain = m->dir + "/plain";
    if (m->dir.empty() || scratch_subdir("mount/tmp").empty() ||
        scratch_subdir("mount/mnt").empty() || scratch_subdir("mount/plain").empty()) {
        *why = "cannot make the folders";
        return false;
    }
    const std::string image = m->dir + "/volume.img";
    if (!make_image(image, BLOCK_SIZE, NUM_BLOCK)) {
        *why = "cannot make the image";
        return false;
    }
    m->syncs = m->dir + "/syncs";
    if (!start_server(&m->server, m->dir, image, why, counted_launch(mode, m->syncs)))
        return false;
    return start_mount(&m->mount, m->dir, m->point, "mount", why);
}

// Undoes the mount (lazily when it is busy), ends dvol_mount and the server
// by their pids, and removes the folder; false when anything went wrong.
bool unmount_volume(mounted *m) {
    bool clean = true;
    if (is_mount_point(m->point) &&
        run({fusermount(), "-u", m->point}, m->dir).status != 0) {
        clean = false;
        run({fusermount(), "-u", "-z", m->point}, m->dir);
    }
    if (m->mount.pid > 0) {
        int waited_ms = 0, status = -1;
        while (!child_ended(m->mount, &status) && waited_ms < 5000) {
            usleep(10000);
            waited_ms += 10;
        }
        if (waited_ms >= 5000) {
            clean = false;
            signal_child(m->mount, SIGKILL);
            wait_child(m->mount);
        }
    }
    if (m->server.pid > 0) clean = stop_server(&m->server) && clean;
    if (!is_mount_point(m->point)) scratch_drop(m->dir);
    return clean;
}

using clock_type = std::chrono::steady_clock;

// Wall time of one run of argv, or a negative number when it failed.
double timed(const std::vector<std::string> &argv, const std::string &cwd) {
    const auto start = clock_type::now();
    const int status = run(argv, cwd).status;
    const double took = std::chrono::duration<double>(clock_type::now() - start).count();
    return status == 0 ? took : -1;
}

bool write_seeded(const std::string &path) {
    std::mt19937_64 random(20261222);
    std::vector<uint64_t> words(FILE_BYTES / sizeof(uint64_t));
    for (uint64_t &w : words) w = random();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(words.data()), std::streamsize(FILE_BYTES));
    return bool(out.flush());
}

std::string small_data() {
    std::mt19937 random(20261225);
    std::string s(FILE_SMALL, '\0');
    for (char &c : s) c = char('a' + random() % 26);
    return s;
}

bool same_bytes(const std::string &a, const std::string &b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(fa)), {});
    std::string y((std::istreambuf_iterator<char>(fb)), {});
    return x.size() == FILE_BYTES && x == y;
}

// n files of FILE_SMALL seeded bytes each in dir: ls -l shows lengths
// that the volume keeps, not just names.
bool make_files(const std::string &dir, int n, const std::string &prefix = "f") {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const std::string data = small_data();
    for (int i = 0; i < n; i++) {
        char name[32];
        snprintf(name, sizeof name, "/%s%04d", prefix.c_str(), i);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        const bool written = write(fd, data.data(), data.size()) == ssize_t(data.size());
        if (close(fd) != 0 || !written) return false;
    }
    return true;
}

// FIND_DIRS directories of FIND_FILES files each: 5,050 entries in all.
bool make_tree(const std::string &dir) {
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    for (int d = 0; d < FIND_DIRS; d++) {
        char name[32];
        snprintf(name, sizeof name, "/d%02d", d);
        if (!make_files(dir + name, FIND_FILES)) return false;
    }
    return true;
}

// What the server's syncs cost the mount's side of one figure.
struct synced_part {
    syncs_made made;
    double seconds = 0;  // the mount's side of the figure
};

std::string synced_text(const char *what, const synced_part &p, int runs) {
    char buf[160];
    snprintf(buf, sizeof buf, "%s: %.0f fdatasync calls a run, %.0f%% of the mount's time", what,
             double(p.made.calls) / runs, p.seconds > 0 ? 100 * p.made.seconds / p.seconds : 0.0);
    return buf;
}

// The server's syncs during one timed run on the mount's side.
double timed_counted(const std::vector<std::string> &argv, const mounted &m, synced_part *p) {
    const syncs_made before = syncs_counted(m.syncs);
    const double t = timed(argv, m.dir);
    const syncs_made made = syncs_since(before, syncs_counted(m.syncs));
    p->made.calls += made.calls;
    p->made.seconds += made.seconds;
    if (t > 0) p->seconds += t;
    return t;
}

// Where a figure is taken: the mount, the plain folder, and sshfs when it
// is mounted; only the mount's side counts the server's syncs.
struct side {
    const char *name;
    std::string path;
};

using command_for = std::function<std::vector<std::string>(const side &, int round)>;

// rounds of one command on every side, the side that starts changing every
// round; the time of each side added to its sum: "" or what failed.
std::string turns(const std::vector<side> &sides, int rounds, const mounted &m, synced_part *syncs,
                  const command_for &command, std::vector<double> *sums) {
    sums->resize(sides.size());
    for (int round = 0; round < rounds; round++) {
        for (size_t k = 0; k < sides.size(); k++) {
            const size_t s = (k + size_t(round)) % sides.size();
            const std::vector<std::string> argv = command(sides[s], round);
            const double t = s == 0 ? timed_counted(argv, m, syncs) : timed(argv, m.dir);
            if (t < 0) return argv[0] + " on " + sides[s].path + " failed";
            (*sums)[s] += t;
        }
    }
    return "";
}

void count(benchmark::State &state, const std::string &figure, const std::vector<side> &sides,
           const std::vector<double> &sums, double per, double bytes = 0) {
    for (size_t s = 0; s < sides.size(); s++) {
        state.counters[figure + "." + sides[s].name] = sums[s] / per;
        if (bytes > 0) state.counters[figure + "." + sides[s].name + ".bytes"] = bytes;
    }
}

// cp in and out of the 64 MiB file, round by round, each copy out checked.
std::string measure_cp(benchmark::State &state, const std::vector<side> &sides, const mounted &m,
                       synced_part *syncs) {
    const std::string cp = found({"/bin/cp", "/usr/bin/cp"});
    const std::string src = m.dir + "/seeded";
    if (!write_seeded(src)) return "cannot write the seeded file";
    std::vector<double> in(sides.size()), out(sides.size()), warm(sides.size()), sum;
    synced_part unused;
    for (int round = 0; round < CP_ROUNDS; round++) {
        const std::string copy = "/copy" + std::to_string(round);
        std::string why = turns(sides, 1, m, syncs,
                                [&](const side &s, int) { return std::vector<std::string>{cp, src, s.path + copy}; },
                                &sum);
        if (!why.empty()) return why;
        for (size_t s = 0; s < sides.size(); s++) in[s] += sum[s];
        sum.assign(sides.size(), 0);
        why = turns(sides, 1, m, &unused,
                    [&](const side &s, int) {
                        return std::vector<std::string>{cp, s.path + copy, m.dir + "/back." + s.name};
                    },
                    &sum);
        if (!why.empty()) return why;
        // the first copy out finds nothing of the file in the mount's
        // cache (cold), the second what the first left (warm)
        for (std::vector<double> *into : {&out, &warm}) {
            if (into == &warm) {
                why = turns(sides, 1, m, &unused,
                            [&](const side &s, int) {
                                return std::vector<std::string>{cp, s.path + copy, m.dir + "/back." + s.name};
                            },
                            &sum);
                if (!why.empty()) return why;
            }
            for (size_t s = 0; s < sides.size(); s++) {
                (*into)[s] += sum[s];
                const std::string back = m.dir + "/back." + sides[s].name;
                if (!same_bytes(src, back)) return std::string("the copy out of ") + sides[s].name + " differs";
                if (unlink(back.c_str()) != 0) return "cannot remove " + back;
            }
            sum.assign(sides.size(), 0);
        }
    }
    const double bytes = double(FILE_BYTES) * CP_ROUNDS;
    count(state, "cp.in", sides, in, 1, bytes);
    count(state, "cp.out", sides, out, 1, bytes);
    count(state, "cp.out.warm", sides, warm, 1, bytes);
    return "";
}

// STATS stats of one file that nothing changes, on each side in turn:
// seconds a stat.
std::string measure_stat(benchmark::State &state, const std::vector<side> &sides) {
    std::vector<double> each(sides.size());
    for (size_t k = 0; k < sides.size(); k++) {
        const std::string path = sides[k].path + "/ls/f0000";
        struct stat st;
        const auto start = clock_type::now();
        for (int n = 0; n < STATS; n++)
            if (stat(path.c_str(), &st) != 0 || st.st_size != off_t(FILE_SMALL))
                return "stat of " + path + " failed or showed another length";
        each[k] = std::chrono::duration<double>(clock_type::now() - start).count();
    }
    count(state, "stat", sides, each, STATS);
    return "";
}

// Seconds from a change's end until path's stat shows length want, stat
// asked again and again; negative when it did not show within
// SEEN_GIVE_UP_S.
double until_seen(const std::string &path, off_t want, clock_type::time_point since) {
    struct stat st;
    for (;;) {
        // the time of the stat that showed it counts
        const bool shown = stat(path.c_str(), &st) == 0 && st.st_size == want;
        const double waited = std::chrono::duration<double>(clock_type::now() - since).count();
        if (shown) return waited;
        if (waited > SEEN_GIVE_UP_S) return -1;
        // past 10 ms the figure is one of staleness (sshfs's), where a
        // tenth of a millisecond more tells nothing: the machine is spared
        if (waited > 0.01) usleep(100);
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// A change made by a tool (dvol_append of one byte, run to its end) and
// the time until the mount's stat of the file, just asked before, shows
// its new length: p50 and p99 of SEEN_CHANGES. Beside sshfs, once (it keeps
// what it saw for some 20 s): a byte appended to the folder it serves.
std::string measure_seen(benchmark::State &state, const mounted &m, const sshfs_side *ssh) {
    const std::string file = m.point + "/seen";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || close(fd) != 0) return "cannot make " + file;
    std::vector<double> seen;
    struct stat st;
    for (int n = 0; n < SEEN_CHANGES; n++) {
        if (stat(file.c_str(), &st) != 0 || st.st_size != n) return "stat of " + file + " failed";
        if (run({bin("dvol_append"), "/seen", "x"}, m.dir).status != 0) return "dvol_append failed";
        const double t = until_seen(file, n + 1, clock_type::now());
        if (t < 0) return "a tool's append did not show in the mount's stat within a minute";
        seen.push_back(t);
    }
    state.counters["seen.p50.dvol"] = percentile(seen, 0.5);
    state.counters["seen.p99.dvol"] = percentile(seen, 0.99);
    if (ssh == nullptr) return "";
    const std::string there = ssh->point + "/seen", beside = ssh->remote + "/seen";
    const int w = open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (w < 0) return "cannot make " + beside;
    const bool asked = stat(there.c_str(), &st) == 0 && st.st_size == 0;
    const bool written = write(w, "x", 1) == 1;
    const auto since = clock_type::now();
    if (close(w) != 0 || !asked || !written) return "the change beside sshfs failed";
    const double t = until_seen(there, 1, since);
    if (t < 0) return "a change beside sshfs did not show in its stat within a minute";
    state.counters["seen.sshfs"] = t;
    return "";
}

// ls -l of 1,000 files of data one level down, find over 5,050 entries,
// tar -xf of 1,000 small files: each side's folders made first.
std::string measure_small(benchmark::State &state, const std::vector<side> &sides,
                          const mounted &m, synced_part *ls_syncs, synced_part *tar_syncs) {
    const std::string ls = found({"/bin/ls", "/usr/bin/ls"});
    const std::string find = found({"/usr/bin/find", "/bin/find"});
    const std::string tar = found({"/bin/tar", "/usr/bin/tar"});
    if (find.empty() || tar.empty()) return "find or tar is missing";
    const std::string tarball = m.dir + "/small.tar";
    if (!make_files(m.dir + "/small", ENTRIES) ||
        run({tar, "-cf", tarball, "-C", m.dir + "/small", "."}, m.dir).status != 0)
        return "cannot make the archive of 1,000 files";
    for (const side &s : sides) {
        if (!make_files(s.path + "/ls", ENTRIES) || !make_tree(s.path + "/tree"))
            return std::string("cannot make the files to list on ") + s.name;
        for (int round = 0; round < TAR_ROUNDS; round++)
            if (mkdir((s.path + "/t" + std::to_string(round)).c_str(), 0755) != 0)
                return std::string("cannot make the folders to unpack into on ") + s.name;
    }
    std::vector<double> sums;
    synced_part find_syncs;
    std::string why = turns(sides, LS_ROUNDS, m, ls_syncs,
                            [&](const side &s, int) { return std::vector<std::string>{ls, "-l", s.path + "/ls"}; },
                            &sums);
    if (!why.empty()) return why;
    count(state, "ls", sides, sums, LS_ROUNDS);
    sums.clear();
    why = turns(sides, FIND_ROUNDS, m, &find_syncs,
                [&](const side &s, int) { return std::vector<std::string>{find, s.path + "/tree"}; }, &sums);
    if (!why.empty()) return why;
    count(state, "find", sides, sums, FIND_ROUNDS);
    sums.clear();
    why = turns(sides, TAR_ROUNDS, m, tar_syncs,
                [&](const side &s, int round) {
                    return std::vector<std::string>{tar, "-xf", tarball, "-C", s.path + "/t" + std::to_string(round)};
                },
                &sums);
    if (!why.empty()) return why;
    count(state, "tar", sides, sums, TAR_ROUNDS);
    return "";
}

// Every figure of one run; *said tells the syncs of the mount's side.
std::string measure(benchmark::State &state, const mounted &m, const sshfs_side *ssh,
                    bool seen_sshfs, std::string *said) {
    std::vector<side> sides = {{"dvol", m.point}, {"host", m.plain}};
    if (ssh != nullptr) sides.push_back({"sshfs", ssh->point});
    synced_part in_syncs, ls_syncs, tar_syncs;
    std::string why = measure_cp(state, sides, m, &in_syncs);
    if (why.empty()) why = measure_small(state, sides, m, &ls_syncs, &tar_syncs);
    if (why.empty()) why = measure_stat(state, sides);
    if (why.empty()) why = measure_seen(state, m, seen_sshfs ? ssh : nullptr);
    if (!why.empty()) return why;
    *said = synced_text("cp in", in_syncs, CP_ROUNDS) + "; " +
            synced_text("ls -l", ls_syncs, LS_ROUNDS) + "; " +
            synced_text("tar -x", tar_syncs, TAR_ROUNDS);
    return "";
}

void bench_mount(benchmark::State &state, const char *mode) {
    const std::string skip = unmountable();
    if (!skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    mounted m;
    std::string why;
    const bool ready = mount_volume(&m, mode, &why);
    sshfs_side ssh;
    const std::string no_sshfs = ready ? sshfs_mount(&ssh, m.dir + "/remote", m.dir) : "";
    std::string said;
    for (auto _ : state) {
        // sshfs's 20 s of staleness once, in the run that the rows compare
        if (ready)
            why = measure(state, m, no_sshfs.empty() ? &ssh : nullptr, std::string(mode) == "off",
                          &said);
    }
    if (no_sshfs.empty() && !sshfs_unmount(&ssh) && why.empty()) why = "sshfs did not end cleanly";
    if (!unmount_volume(&m) && why.empty()) why = "the mount or the server did not end cleanly";
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    state.SetLabel("build/bin/dvol_mount -f of build/bin/server --sync " + std::string(mode) +
                   (std::string(mode) == "full" ? " (the default)" : "") + " on an image of " +
                   std::to_string(NUM_BLOCK) + " blocks of 4096 B against a plain folder "
                   "of the same disk" +
                   (no_sshfs.empty() ? std::string(" and sshfs -o passive over a local sftp-server")
                                     : "; " + no_sshfs) +
                   "; cp of a 64 MiB seeded file in, out (cold) and out again (warm), " +
                   std::to_string(CP_ROUNDS) +
                   " rounds; ls -l of 1,000 files of 1000 B one level down, " +
                   std::to_string(LS_ROUNDS) + " rounds; find over 5,050 entries, " +
                   std::to_string(FIND_ROUNDS) + " rounds; tar -xf of 1,000 files of 1000 B, " +
                   std::to_string(TAR_ROUNDS) + " rounds; the sides taking turns; " +
                   std::to_string(STATS) + " stats of one unchanged file on each side; " +
                   std::to_string(SEEN_CHANGES) + " appends of 1 byte by dvol_append, each "
                   "timed from its end until the mount's stat shows it" +
                   (std::string(mode) == "off" && no_sshfs.empty()
                        ? ", and one byte written beside sshfs until its stat shows it"
                        : "") +
                   "; the server's "
                   "syncs counted by a preload library, " + said);
}

// Undoes a mount made by start_mount (lazily when it is busy) and waits for
// its dvol_mount: false when either went wrong. Without a server the mount
// point's stat is EIO, so is_mount_point cannot tell: fusermount3 is asked
// whenever the mount was started.
bool end_mount(Child *mount, const std::string &dir, const std::string &point) {
    if (mount->pid <= 0) return true;
    bool clean = true;
    if (run({fusermount(), "-u", point}, dir).status != 0) {
        clean = false;
        run({fusermount(), "-u", "-z", point}, dir);
    }
    clean = wait_child(*mount) == 0 && clean;
    return clean;
}

// One stop of a server with two mounts attached, each with its watch
// stream (opened at its start) and the connections its last calls left
// open: the seconds from SIGTERM until the server's wait returns, or a
// negative number when anything failed (*why says what).
double one_stop(int round, std::string *why) {
    const std::string dir = scratch_subdir("stop" + std::to_string(round));
    const std::string a = dir + "/a", b = dir + "/b";
    if (dir.empty() || scratch_subdir("stop" + std::to_string(round) + "/tmp").empty() ||
        mkdir(a.c_str(), 0755) != 0 || mkdir(b.c_str(), 0755) != 0) {
        *why = "cannot make the folders";
        return -1;
    }
    if (!make_image(dir + "/v.img", 4096, 256)) {
        *why = "cannot make the image";
        return -1;
    }
    Child server, in_a, in_b;
    if (!start_server(&server, dir, "v.img", why)) return -1;
    double took = -1;
    if (start_mount(&in_a, dir, a, "mount_a", why) && start_mount(&in_b, dir, b, "mount_b", why)) {
        // the watch streams open within moments of the mounts' start
        usleep(100000);
        write_file(a + "/f", small_data());
        if (read_file(b + "/f") != small_data()) {
            *why = "the file written through one mount read otherwise through the other";
        } else {
            const auto start = clock_type::now();
            signal_child(server, SIGTERM);
            const int status = wait_child(server);
            took = std::chrono::duration<double>(clock_type::now() - start).count();
            if (status != 1) {
                *why = "the server ended with status " + std::to_string(status);
                took = -1;
            }
        }
    }
    if (server.pid > 0 && !stop_server(&server) && took >= 0) took = -1;
    const bool b_ended = end_mount(&in_b, dir, b);
    const bool a_ended = end_mount(&in_a, dir, a);
    if (!(a_ended && b_ended) && took >= 0) {
        *why = "a mount did not end cleanly";
        took = -1;
    }
    if (!is_mount_point(a) && !is_mount_point(b)) scratch_drop(dir);
    return took;
}

constexpr int STOP_ROUNDS = 10;

void bench_stop(benchmark::State &state) {
    const std::string skip = unmountable();
    if (!skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    std::string why;
    std::vector<double> stops;
    for (auto _ : state)
        for (int round = 0; round < STOP_ROUNDS && why.empty(); round++) {
            const double took = one_stop(round, &why);
            if (took >= 0) stops.push_back(took);
        }
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    double sum = 0;
    for (double t : stops) sum += t;
    state.counters["stop.dvol"] = sum / double(stops.size());
    state.SetLabel("build/bin/server (default options) on an image of 256 blocks of 4096 B, "
                   "SIGTERM until its wait returns, two dvol_mount -f attached, their watch "
                   "streams open and a file just written through one and read through the "
                   "other; " + std::to_string(STOP_ROUNDS) + " stops, the longest " +
                   std::to_string(int(percentile(stops, 1.0) * 1e6)) + " us");
}

}  // namespace

void register_mount_benches() {
    benchmark::RegisterBenchmark("mount/stop", bench_stop)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
    for (const char *mode : {"off", "full"})
        benchmark::RegisterBenchmark(std::string(mode) == "off" ? "mount" : "mount/full",
                                     bench_mount, mode)
            ->Iterations(1)
            ->Repetitions(1)
            ->Unit(benchmark::kMillisecond);
}
