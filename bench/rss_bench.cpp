// The server's memory: its resident set (VmRSS of /proc/PID/status) with 50
// idle connections open, each having had one request answered so that its
// worker has run, against what the server may hold: its FAT copy (4 bytes
// a block) and 16 MiB for everything else. The image has 1,048,576 blocks,
// so the FAT copy alone is 4 MiB.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "benches.h"
#include "protocol.h"
#include "served.h"
#include "tavcom.h"

namespace {

constexpr int CONNECTIONS = 50;
constexpr int BLOCK_SIZE = 128;
constexpr uint32_t NUM_BLOCK = 1048576;
constexpr double ALLOWANCE = 16.0 * (1 << 20);
constexpr int REPETITIONS = 3;

// VmRSS of the process in bytes, or -1.
double resident_bytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kib = -1;
            in >> kib;
            return kib < 0 ? -1 : kib * 1024;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

bool idle_connections(const std::string &sock, std::vector<channel_t> *conns) {
    for (int k = 0; k < CONNECTIONS; k++) {
        const channel_t c = openConnection(sock.c_str());
        if (c < 0) return false;
        conns->push_back(c);
        message_t ls{};
        if (build_path_request(&ls, 'L', "/") != 0 || !exchange_expect(c, &ls, '0'))
            return false;
    }
    return true;
}

void bench_rss(benchmark::State &state) {
    served_volume s;
    std::string why;
    if (!serve_volume(&s, "rss", BLOCK_SIZE, NUM_BLOCK, &why)) {
        state.SkipWithError(why.c_str());
        unserve_volume(&s);
        return;
    }
    std::vector<channel_t> conns;
    double rss = -1;
    for (auto _ : state) {
        if (!idle_connections(s.sock, &conns)) {
            state.SkipWithError("cannot open 50 connections, each answered once");
            break;
        }
        rss = resident_bytes(s.server.pid);
    }
    for (const channel_t c : conns) closeConnection(c);
    if (rss >= 0) {
        state.counters["rss"] = rss;
        state.counters["allowed"] = 4.0 * NUM_BLOCK + ALLOWANCE;
    } else if (!conns.empty()) {
        state.SkipWithError("no VmRSS in the server's /proc status");
    }
    state.SetLabel("VmRSS of build/bin/server with 50 idle connections (each answered one L "
                   "of /) vs 4 B x 1,048,576 blocks + 16 MiB; image of 1,048,576 blocks of "
                   "128 B fresh by fat_format (" + s.made + ")");
    if (!unserve_volume(&s)) state.SkipWithError("the server did not stop with status 1");
}

}  // namespace

void register_rss_benches() {
    benchmark::RegisterBenchmark("server/rss", bench_rss)
        ->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
