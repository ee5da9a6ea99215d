// The mount: the real server and a real kernel mount of its volume
// (dvol_mount -f), driven by the real cp and ls programs, each started from
// here, its output read and dropped. The yardstick is the same program on a
// plain folder of the same disk, the two taking turns so that the machine's
// load weighs on both alike. Where the mount cannot be made here, the run
// says why and the rows read "skipped". The server runs in its default
// mode, --sync full, said explicitly so that its syncs are counted
// (sync_count.h): the label says what the mount's side spent in them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "benches.h"
#include "child.h"
#include "files.h"
#include "scratch.h"
#include "sync_count.h"

namespace {

constexpr uint64_t FILE_BYTES = uint64_t{64} << 20;
constexpr int BLOCK_SIZE = 4096;
constexpr int CP_ROUNDS = 3;
// the volume removes nothing, so every round's copy stays: room for all
constexpr uint32_t NUM_BLOCK = (CP_ROUNDS + 1) * uint32_t(FILE_BYTES / BLOCK_SIZE);
constexpr int ENTRIES = 1000;
constexpr int LS_ROUNDS = 10;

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

bool mount_volume(mounted *m, std::string *why) {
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
    if (!start_server(&m->server, m->dir, image, why, counted_launch("full", m->syncs)))
        return false;
    m->mount = start({bin("dvol_mount"), "-f", m->point}, m->dir, "mount");
    for (int waited_ms = 0; m->mount.pid > 0 && waited_ms < 30000; waited_ms += 2) {
        if (is_mount_point(m->point)) return true;
        int status = -1;
        if (child_ended(m->mount, &status)) {
            *why = "dvol_mount ended with status " + std::to_string(status) +
                   " before the mount was in place: " + read_file(m->mount.err_file);
            return false;
        }
        usleep(2000);
    }
    *why = "the mount was not in place within 30 s";
    return false;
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

bool same_bytes(const std::string &a, const std::string &b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::string x((std::istreambuf_iterator<char>(fa)), {});
    std::string y((std::istreambuf_iterator<char>(fb)), {});
    return x.size() == FILE_BYTES && x == y;
}

bool make_entries(const std::string &dir) {
    for (int i = 0; i < ENTRIES; i++) {
        char name[32];
        snprintf(name, sizeof name, "/f%04d", i);
        const int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || close(fd) != 0) return false;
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

// All three figures in one run of one mount: cp in, cp out, ls -l, each
// side in turn, the side that starts changing every round; *said tells the
// syncs of the mount's side.
std::string measure(benchmark::State &state, const mounted &m, std::string *said) {
    const std::string cp = found({"/bin/cp", "/usr/bin/cp"});
    const std::string ls = found({"/bin/ls", "/usr/bin/ls"});
    const std::string src = m.dir + "/seeded";
    if (!write_seeded(src)) return "cannot write the seeded file";
    double in_dvol = 0, in_host = 0, out_dvol = 0, out_host = 0, ls_dvol = 0, ls_host = 0;
    synced_part in_syncs, ls_syncs;
    for (int round = 0; round < CP_ROUNDS; round++) {
        const std::string sides[2] = {m.point, m.plain};
        const std::string copy = "/copy" + std::to_string(round);
        double *in[2] = {&in_dvol, &in_host}, *out[2] = {&out_dvol, &out_host};
        for (int k = 0; k < 2; k++) {
            const int s = (k + round) % 2;
            const double t = s == 0 ? timed_counted({cp, src, sides[s] + copy}, m, &in_syncs)
                                    : timed({cp, src, sides[s] + copy}, m.dir);
            if (t < 0) return "cp into " + sides[s] + " failed";
            *in[s] += t;
        }
        for (int k = 0; k < 2; k++) {
            const int s = (k + round) % 2;
            const double t = timed({cp, sides[s] + copy, m.dir + "/back" + std::to_string(s)}, m.dir);
            if (t < 0) return "cp out of " + sides[s] + " failed";
            *out[s] += t;
        }
        if (!same_bytes(src, m.dir + "/back0")) return "the copy out of the mount differs";
        for (const std::string &f : {m.dir + "/back0", m.dir + "/back1"})
            if (unlink(f.c_str()) != 0) return "cannot remove " + f;
    }
    if (!make_entries(m.point + "/") || !make_entries(m.plain + "/"))
        return "cannot make the 1,000 entries";
    for (int round = 0; round < LS_ROUNDS; round++) {
        const std::string sides[2] = {m.point, m.plain};
        double *sum[2] = {&ls_dvol, &ls_host};
        for (int k = 0; k < 2; k++) {
            const int s = (k + round) % 2;
            const double t = s == 0 ? timed_counted({ls, "-l", sides[s]}, m, &ls_syncs)
                                    : timed({ls, "-l", sides[s]}, m.dir);
            if (t < 0) return "ls -l of " + sides[s] + " failed";
            *sum[s] += t;
        }
    }
    const double bytes = double(FILE_BYTES) * CP_ROUNDS;
    state.counters["cp.in.dvol"] = in_dvol;
    state.counters["cp.in.dvol.bytes"] = bytes;
    state.counters["cp.in.host"] = in_host;
    state.counters["cp.in.host.bytes"] = bytes;
    state.counters["cp.out.dvol"] = out_dvol;
    state.counters["cp.out.dvol.bytes"] = bytes;
    state.counters["cp.out.host"] = out_host;
    state.counters["cp.out.host.bytes"] = bytes;
    state.counters["ls.dvol"] = ls_dvol / LS_ROUNDS;
    state.counters["ls.host"] = ls_host / LS_ROUNDS;
    *said = synced_text("cp in", in_syncs, CP_ROUNDS) + "; " +
            synced_text("ls -l", ls_syncs, LS_ROUNDS);
    return "";
}

void bench_mount(benchmark::State &state) {
    const std::string skip = unmountable();
    if (!skip.empty()) {
        state.SkipWithError(skip.c_str());
        return;
    }
    mounted m;
    std::string why;
    const bool ready = mount_volume(&m, &why);
    std::string said;
    for (auto _ : state) {
        if (ready) why = measure(state, m, &said);
    }
    if (!unmount_volume(&m) && why.empty()) why = "the mount or the server did not end cleanly";
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    state.SetLabel("build/bin/dvol_mount -f of build/bin/server --sync full (the default) on "
                   "an image of " +
                   std::to_string(NUM_BLOCK) + " blocks of 4096 B against a plain folder "
                   "of the same disk; cp of a 64 MiB seeded file in and out, " +
                   std::to_string(CP_ROUNDS) + " rounds; ls -l of 1,000 empty files, " +
                   std::to_string(LS_ROUNDS) + " rounds; the sides taking turns; the server's "
                   "syncs counted by a preload library, " + said);
}

}  // namespace

void register_mount_benches() {
    benchmark::RegisterBenchmark("mount", bench_mount)
        ->Iterations(1)
        ->Repetitions(1)
        ->Unit(benchmark::kMillisecond);
}
