// One client's round trip: "L" of "/" over one connection to the real
// server, against a 5-byte frame (a header without a body) each way
// through the raw echo (echo.h) over a connection of its own. The two take
// turns, one exchange each, and every exchange is timed alone, so that the
// figures are medians rather than means that a few slow wake-ups pull up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "benches.h"
#include "echo.h"
#include "protocol.h"
#include "scratch.h"
#include "served.h"
#include "tavcom.h"

namespace {

constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = 1024;
constexpr int64_t EXCHANGES = 20000;
constexpr int REPETITIONS = 3;
constexpr const char *ROOT_LISTING = ".\t..";  // a fresh root

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "L" of "/", answered "0" with the fresh root's two names: its time, or -1.
double list_root(channel_t c) {
    const auto start = clock_type::now();
    message_t request{}, reply{};
    bool done = build_path_request(&request, 'L', "/") == 0 && exchange(c, &request, &reply);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    done = done && reply.type == '0' && reply.length == strlen(ROOT_LISTING) &&
           memcmp(reply.buffer, ROOT_LISTING, reply.length) == 0;
    free(reply.buffer);
    return done ? s : -1;
}

// A header-only frame, echoed back as it went: its time, or -1.
double echo_header(channel_t c) {
    const auto start = clock_type::now();
    message_t request{.type = 'L', .length = 0, .buffer = nullptr}, reply{};
    bool done = exchange(c, &request, &reply);
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    done = done && reply.type == 'L' && reply.length == 0;
    free(reply.buffer);
    return done ? s : -1;
}

// The server and the echo, one connection to each.
struct peers {
    served_volume s;
    echo_peer e;
    std::string echo_dir;
    channel_t dvol = -1, echo = -1;
};

bool start_peers(peers *p, std::string *why) {
    if (!serve_volume(&p->s, "rtt", BLOCK_SIZE, NUM_BLOCK, why)) return false;
    if ((p->dvol = openConnection(p->s.sock.c_str())) < 0) {
        *why = "cannot connect to the server";
        return false;
    }
    p->echo_dir = scratch_subdir("rtt-echo");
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
    return unserve_volume(&p->s);
}

void bench_rtt(benchmark::State &state) {
    peers p;
    std::string why;
    if (!start_peers(&p, &why)) {
        state.SkipWithError(why.c_str());
        stop_peers(&p);
        return;
    }
    const channel_t dvol = p.dvol, echo = p.echo;
    std::vector<double> dvol_s, echo_s;
    dvol_s.reserve(EXCHANGES);
    echo_s.reserve(EXCHANGES);
    int64_t i = 0;
    for (auto _ : state) {
        // which goes first alternates too
        const bool dvol_first = i % 2 == 0;
        const double a = dvol_first ? list_root(dvol) : echo_header(echo);
        const double b = dvol_first ? echo_header(echo) : list_root(dvol);
        if (a < 0 || b < 0) {
            state.SkipWithError("an L was not answered with the root's names, or a frame "
                                "did not come back from the echo");
            break;
        }
        dvol_s.push_back(dvol_first ? a : b);
        echo_s.push_back(dvol_first ? b : a);
        i++;
    }
    if (i == EXCHANGES) {
        state.counters["dvol"] = median(dvol_s);
        state.counters["echo"] = median(echo_s);
    }
    state.SetLabel("median round trip: L of / (answered \".\\t..\") to build/bin/server on an "
                   "image of 1024 blocks of 1024 B fresh by fat_format (" + p.s.made + ") over one "
                   "connection, in turn with a 5-byte frame (a header, no body) each way through "
                   "a raw echo (a thread per connection, in this process) over one connection");
    if (!stop_peers(&p)) state.SkipWithError("the server did not stop with status 1");
}

}  // namespace

void register_rtt_benches() {
    benchmark::RegisterBenchmark("rtt/L", bench_rtt)
        ->Iterations(EXCHANGES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
