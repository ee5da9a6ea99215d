// One client's round trip over one connection to the real server, against
// a frame each way through the raw echo (echo.h) over a connection of its
// own: "L" of "/" (against a 5-byte frame, a header without a body), and in
// each sync mode an 8-byte append "W" to the client's own file (against
// the same W frame echoed). The two take turns, one exchange each, and
// every exchange is timed alone, so that the figures are medians rather
// than means that a few slow wake-ups pull up. The appends' servers count
// their syncs (sync_count.h), said in the label.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"
#include "collect.h"
#include "echo.h"
#include "protocol.h"
#include "scratch.h"
#include "served.h"
#include "sync_count.h"
#include "tavcom.h"

namespace {

constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = 1024;
constexpr int64_t LIST_EXCHANGES = 20000;
// a synced append waits for the disk: fewer, still enough for a median
constexpr int64_t APPEND_EXCHANGES = 3000;
constexpr int REPETITIONS = 3;
constexpr const char *ROOT_LISTING = ".\t..";  // a fresh root
constexpr const char *APPEND_PATH = "/r";
constexpr const char *APPENDED = "abcdefgh";  // 8 bytes

using clock_type = std::chrono::steady_clock;

// What one benchmark sends: "L" of "/", or with a sync mode an append.
struct trip {
    const char *mode;  // nullptr: the listing, to the server as started by default
};

// The request of the trip: "L" of "/", or the 8-byte "W".
bool build(const trip &t, message_t *request) {
    if (t.mode == nullptr) return build_path_request(request, 'L', "/") == 0;
    return build_write_request(request, APPEND_PATH, APPENDED, uint32_t(strlen(APPENDED))) == 0;
}

// One exchange with the server, its reply checked: its time, or -1.
double to_server(const trip &t, channel_t c) {
    const auto start = clock_type::now();
    message_t request{}, reply{};
    bool done = build(t, &request) && exchange(c, &request, &reply);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    if (t.mode == nullptr)
        done = done && reply.type == '0' && reply.length == strlen(ROOT_LISTING) &&
               memcmp(reply.buffer, ROOT_LISTING, reply.length) == 0;
    else done = done && reply.type == '0';
    free(reply.buffer);
    return done ? s : -1;
}

// The echo's frame, back as it went: its time, or -1. The listing's is a
// header alone; the append's the same W frame that the server gets.
double to_echo(const trip &t, channel_t c) {
    const auto start = clock_type::now();
    message_t request{.type = 'L', .length = 0, .buffer = nullptr}, reply{};
    bool done = t.mode == nullptr || build(t, &request);
    const char type = request.type;
    const uint32_t length = request.length;
    done = done && exchange(c, &request, &reply);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    done = done && reply.type == type && reply.length == length;
    free(reply.buffer);
    return done ? s : -1;
}

// The server and the echo, one connection to each.
struct peers {
    served_volume s;
    std::string syncs;  // the server's sync count, for the appends
    echo_peer e;
    std::string echo_dir;
    channel_t dvol = -1, echo = -1;
};

bool start_peers(peers *p, const trip &t, std::string *why) {
    const std::string name = t.mode == nullptr ? "rtt" : std::string("rtt-") + t.mode;
    p->syncs = scratch_dir() + "/" + name + ".syncs";
    const server_launch how = t.mode == nullptr ? server_launch{}
                                                : counted_launch(t.mode, p->syncs);
    if (!serve_volume(&p->s, name, BLOCK_SIZE, NUM_BLOCK, why, how)) return false;
    if ((p->dvol = openConnection(p->s.sock.c_str())) < 0) {
        *why = "cannot connect to the server";
        return false;
    }
    message_t mkfile{};
    if (t.mode != nullptr && (build_path_request(&mkfile, 'F', APPEND_PATH) != 0 ||
                              !exchange_expect(p->dvol, &mkfile, '0'))) {
        *why = "the server did not create the file";
        return false;
    }
    p->echo_dir = scratch_subdir(name + "-echo");
    if (p->echo_dir.empty() || !echo_start(&p->e, p->echo_dir + "/echosock") ||
        (p->echo = openConnection((p->echo_dir + "/echosock").c_str())) < 0) {
        *why = "cannot start the echo";
        return false;
    }
    return true;
}

// false when the server did not stop with status 1
bool stop_peers(peers *p) {
    if (p->echo >= 0) closeConnection(p->echo);
    echo_stop(&p->e);
    if (!p->echo_dir.empty()) scratch_drop(p->echo_dir);
    if (p->dvol >= 0) closeConnection(p->dvol);
    if (!p->syncs.empty()) scratch_drop(p->syncs);
    return unserve_volume(&p->s);
}

std::string what_of(const trip &t, const peers &p, const syncs_made &syncs, int64_t exchanges) {
    const std::string image = "an image of 1024 blocks of 1024 B fresh by fat_format (" +
                              p.s.made + ")";
    if (t.mode == nullptr)
        return "median round trip: L of / (answered \".\\t..\") to build/bin/server on " +
               image + " over one connection, in turn with a 5-byte frame (a header, no "
               "body) each way through a raw echo (a thread per connection, in this process) "
               "over one connection";
    char counted[160];
    snprintf(counted, sizeof counted, "%.2f fdatasync calls an append (counted by a preload "
             "library), %.0f us each on average", double(syncs.calls) / double(exchanges),
             syncs.calls > 0 ? syncs.seconds / double(syncs.calls) * 1e6 : 0.0);
    message_t frame{};
    const uint32_t frame_bytes = build(t, &frame) ? 5 + frame.length : 0;  // header and body
    free(frame.buffer);
    return std::string("median round trip: W of 8 bytes to /r (made beforehand) to "
                       "build/bin/server --sync ") + t.mode + " on " + image + ", " + counted +
           "; over one connection, in turn with the same W frame (" +
           std::to_string(frame_bytes) + " bytes) each way through a raw echo (a thread per "
           "connection, in this process) over one connection";
}

void bench_rtt(benchmark::State &state, trip t) {
    peers p;
    std::string why;
    if (!start_peers(&p, t, &why)) {
        state.SkipWithError(why.c_str());
        stop_peers(&p);
        return;
    }
    const int64_t exchanges = t.mode == nullptr ? LIST_EXCHANGES : APPEND_EXCHANGES;
    const syncs_made syncs_before = syncs_counted(p.syncs);
    std::vector<double> dvol_s, echo_s;
    dvol_s.reserve(size_t(exchanges));
    echo_s.reserve(size_t(exchanges));
    int64_t i = 0;
    for (auto _ : state) {
        // which goes first alternates too
        const bool dvol_first = i % 2 == 0;
        const double a = dvol_first ? to_server(t, p.dvol) : to_echo(t, p.echo);
        const double b = dvol_first ? to_echo(t, p.echo) : to_server(t, p.dvol);
        if (a < 0 || b < 0) {
            state.SkipWithError("a request was not answered as it should be, or a frame "
                                "did not come back from the echo");
            break;
        }
        dvol_s.push_back(dvol_first ? a : b);
        echo_s.push_back(dvol_first ? b : a);
        i++;
    }
    const syncs_made syncs = syncs_since(syncs_before, syncs_counted(p.syncs));
    if (i == exchanges) {
        state.counters["dvol"] = median(dvol_s);
        state.counters["echo"] = median(echo_s);
    }
    state.SetLabel(what_of(t, p, syncs, exchanges));
    if (!stop_peers(&p)) state.SkipWithError("the server did not stop with status 1");
}

void add(const char *name, trip t) {
    benchmark::RegisterBenchmark(name, bench_rtt, t)
        ->Iterations(t.mode == nullptr ? LIST_EXCHANGES : APPEND_EXCHANGES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_rtt_benches() {
    add("rtt/L", trip{.mode = nullptr});
    add("sync/full/rtt", trip{.mode = "full"});
    add("sync/ordered/rtt", trip{.mode = "ordered"});
    add("sync/off/rtt", trip{.mode = "off"});
}
