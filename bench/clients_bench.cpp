// Fifty clients at once: 50 threads, each over a connection of its own,
// released together, each making the same fixed number of requests, each
// request waiting for its reply. Against the raw echo (echo.h) driven the
// same way by 50 threads of its own. A round of the server and a round of
// the echo take turns, so that the machine's load weighs on both alike;
// the figures are requests per second over the rounds' wall time. The
// appends run in each sync mode too, on a server whose syncs are counted
// (sync_count.h): syncs per acknowledged append beside the rate. And the
// cost of watchers: two connections that asked for the change notices
// ("N") and answer each, as a mount does, in rounds of appends taking turns
// with rounds of the same appends unwatched.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include "benches.h"
#include "echo.h"
#include "protocol.h"
#include "scratch.h"
#include "served.h"
#include "sync_count.h"
#include "tavcom.h"

namespace {

constexpr int CLIENTS = 50;  // as many as the server keeps in service
constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = 16384;
constexpr int64_t ROUNDS = 4;
constexpr int REQUESTS = 1000;  // by each client in each round
constexpr int REPETITIONS = 3;
constexpr uint32_t APPENDED = 8;
constexpr const char *ROOT_LISTING = ".\t..";  // a fresh root
constexpr int WATCHERS = 2;  // as two mounts keep; each holds one of the 50 places

enum class load { list, append };

using clock_type = std::chrono::steady_clock;

std::string client_file(int k) {
    char path[16];
    snprintf(path, sizeof path, "/c%02d", k);
    return path;
}

// One request of client k and its reply, checked: to the server, or to
// the echo (which sends back what it got). false when it went wrong.
bool request(load kind, bool to_echo, channel_t c, int k) {
    message_t req{}, reply{};
    if (kind == load::list && to_echo) {
        req = {.type = 'L', .length = 0, .buffer = nullptr};  // a 5-byte frame
    } else if (kind == load::list) {
        if (build_path_request(&req, 'L', "/") != 0) return false;
    } else if (build_write_request(&req, client_file(k).c_str(), "abcdefgh", APPENDED) != 0) {
        return false;
    }
    const char type = req.type;
    const uint32_t length = req.length;
    bool done = exchange(c, &req, &reply);
    if (done && to_echo) done = reply.type == type && reply.length == length;
    else if (done && kind == load::list)
        done = reply.type == '0' && reply.length == strlen(ROOT_LISTING) &&
               memcmp(reply.buffer, ROOT_LISTING, reply.length) == 0;
    else if (done) done = reply.type == '0';
    free(reply.buffer);
    return done;
}

// One round: every client's thread started, all released at once, the wall
// time until the last has had its last reply. false in *ok when any
// request went wrong.
double round_seconds(load kind, bool to_echo, const std::vector<channel_t> &conns, bool *ok) {
    const int clients = int(conns.size());
    std::latch ready(clients), go(1);
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; k++)
        threads.emplace_back([&, k] {
            ready.count_down();
            go.wait();
            for (int n = 0; n < REQUESTS && !failed.load(std::memory_order_relaxed); n++)
                if (!request(kind, to_echo, conns[size_t(k)], k)) failed = true;
        });
    ready.wait();
    const auto start = clock_type::now();
    go.count_down();
    for (std::thread &t : threads) t.join();
    const double s = std::chrono::duration<double>(clock_type::now() - start).count();
    *ok = !failed;
    return s;
}

bool connect_all(const std::string &sock, int clients, std::vector<channel_t> *conns) {
    for (int k = 0; k < clients; k++) {
        const channel_t c = openConnection(sock.c_str());
        if (c < 0) return false;
        conns->push_back(c);
    }
    return true;
}

void close_all(std::vector<channel_t> *conns) {
    for (const channel_t c : *conns) closeConnection(c);
    conns->clear();
}

// What one benchmark runs: the load, and the sync mode of a server whose
// syncs are counted (nullptr: the server as started by default, uncounted).
struct run_of {
    load kind;
    const char *mode;
    int clients = CLIENTS;
};

// The server with its 50 connections (and for appends each client's file
// created), the echo with as many.
struct peers {
    served_volume s;
    std::string syncs;  // the server's sync count, when counted
    echo_peer e;
    std::string echo_dir;
    std::vector<channel_t> dvol, echo;
};

bool start_peers(peers *p, const run_of &r, std::string *why) {
    const load kind = r.kind;
    const std::string name = std::string(kind == load::list ? "clients-L" : "clients-W") +
                             (r.mode != nullptr ? std::string("-") + r.mode : "");
    server_launch how;
    if (r.mode != nullptr) {
        p->syncs = scratch_dir() + "/" + name + ".syncs";
        how = counted_launch(r.mode, p->syncs);
    }
    if (!serve_volume(&p->s, name, BLOCK_SIZE, NUM_BLOCK, why, how)) return false;
    if (!connect_all(p->s.sock, r.clients, &p->dvol)) {
        *why = "cannot open " + std::to_string(r.clients) + " connections to the server";
        return false;
    }
    for (int k = 0; kind == load::append && k < r.clients; k++) {
        message_t mkfile{};
        if (build_path_request(&mkfile, 'F', client_file(k).c_str()) != 0 ||
            !exchange_expect(p->dvol[0], &mkfile, '0')) {
            *why = "the server did not create the clients' files";
            return false;
        }
    }
    p->echo_dir = scratch_subdir(name + "-echo");
    if (p->echo_dir.empty() || !echo_start(&p->e, p->echo_dir + "/echosock") ||
        !connect_all(p->echo_dir + "/echosock", r.clients, &p->echo)) {
        *why = "cannot start the echo with " + std::to_string(r.clients) + " connections";
        return false;
    }
    return true;
}

// false when the server did not stop with status 1
bool stop_peers(peers *p) {
    close_all(&p->echo);
    echo_stop(&p->e);
    if (!p->echo_dir.empty()) scratch_drop(p->echo_dir);
    close_all(&p->dvol);
    if (!p->syncs.empty()) scratch_drop(p->syncs);
    return unserve_volume(&p->s);
}

void bench_clients(benchmark::State &state, run_of r) {
    const load kind = r.kind;
    peers p;
    std::string why;
    if (!start_peers(&p, r, &why)) {
        state.SkipWithError(why.c_str());
        stop_peers(&p);
        return;
    }
    // the clients' files are made: from here on only the server's rounds sync
    const syncs_made syncs_before = syncs_counted(p.syncs);
    double dvol = 0, echo = 0;
    int64_t i = 0;
    for (auto _ : state) {
        bool ok_dvol = true, ok_echo = true;
        // which goes first alternates too
        if (i % 2 == 0) {
            dvol += round_seconds(kind, false, p.dvol, &ok_dvol);
            echo += round_seconds(kind, true, p.echo, &ok_echo);
        } else {
            echo += round_seconds(kind, true, p.echo, &ok_echo);
            dvol += round_seconds(kind, false, p.dvol, &ok_dvol);
        }
        if (!ok_dvol || !ok_echo) {
            state.SkipWithError(!ok_dvol ? "a request was not answered as it should be"
                                         : "a frame did not come back from the echo");
            break;
        }
        i++;
    }
    const double requests = double(ROUNDS) * r.clients * REQUESTS;
    // every sync that a reply waited for is counted by then; in ordered
    // mode the last line's may still be on its way
    const syncs_made syncs = syncs_since(syncs_before, syncs_counted(p.syncs));
    const double per_append = double(syncs.calls) / requests;
    if (i == ROUNDS) {
        state.counters["dvol"] = dvol;
        state.counters["dvol.ops"] = requests;
        state.counters["echo"] = echo;
        state.counters["echo.ops"] = requests;
        if (r.mode != nullptr) state.counters["per_append"] = per_append;
    }
    const std::string what =
        kind == load::list
            ? "L of / (answered \".\\t..\"); the echo's: 5-byte frames (a header, no body)"
            : "W of 8 bytes to the client's own file /c00../c49, made beforehand; the echo's: "
              "the same W frames (19 bytes), echoed whole";
    char counted[256] = "";
    if (r.mode != nullptr)
        snprintf(counted, sizeof counted, "; %.4f fdatasync calls an acknowledged append "
                 "(counted by a preload library), %.0f us each on average, the server inside "
                 "fdatasync %.0f%% of its rounds' wall time", per_append,
                 syncs.calls > 0 ? syncs.seconds / double(syncs.calls) * 1e6 : 0.0,
                 dvol > 0 ? 100 * syncs.seconds / dvol : 0.0);
    state.SetLabel(std::to_string(r.clients) + " clients (threads, a connection each, released "
                   "together), " + std::to_string(REQUESTS) + " requests each a round, each "
                   "waiting for its reply, " + std::to_string(ROUNDS) + " rounds of the server "
                   "in turn with rounds of a raw echo (a thread per connection, in this "
                   "process); requests: " + what + "; build/bin/server" +
                   (r.mode != nullptr ? std::string(" --sync ") + r.mode : "") +
                   " on an image of " + std::to_string(NUM_BLOCK) + " blocks of 1024 B fresh "
                   "by fat_format (" + p.s.made + ")" + counted);
    if (!stop_peers(&p)) state.SkipWithError("the server did not stop with status 1");
}

// A watcher as a mount keeps one: a connection that asked for the notices
// and answers each message of them ("N") with "n", counting the notices.
struct watcher {
    channel_t c = -1;
    std::thread reader;
    uint64_t notices = 0;  // the reader's until it is joined
    bool ended_badly = false;  // an overflow ("O"), or a message of another kind
};

void hear(watcher *w) {
    for (;;) {
        message_t m{};
        if (receiveMessage(w->c, &m) < 0) break;  // closed by the bench
        std::vector<notice> got;
        const bool heard = parse_notices(&m, &got) == REQ_OK;  // REQ_SHORT for another type
        if (heard) w->notices += got.size();
        free(m.buffer);
        message_t ack{.type = NOTICES_TAKEN, .length = 0, .buffer = nullptr};
        if (!heard || sendMessage(w->c, &ack) < 0) {
            w->ended_badly = true;
            break;
        }
    }
}

// Opens the watchers: "" or why not.
std::string watch(const std::string &sock, std::vector<watcher> *ws) {
    *ws = std::vector<watcher>(WATCHERS);
    for (watcher &w : *ws) {
        if ((w.c = openConnection(sock.c_str())) < 0) return "cannot open a watcher's connection";
        message_t req{.type = 'N', .length = 0, .buffer = nullptr}, reply{};
        if (!exchange(w.c, &req, &reply)) return "the server did not answer a watch request (N)";
        const char type = reply.type;
        free(reply.buffer);
        if (type != '0')
            return std::string("skipped: the server answers a watch request (N) with '") + type +
                   "': it sends no change notices";
        w.reader = std::thread(hear, &w);
    }
    return "";
}

// Ends the watchers' connections and their readers: the notices heard, all
// of them together.
uint64_t unwatch(std::vector<watcher> *ws, bool *ended_badly) {
    uint64_t heard = 0;
    for (watcher &w : *ws) {
        if (w.c >= 0) shutdown(w.c, SHUT_RDWR);
        if (w.reader.joinable()) w.reader.join();
        if (w.c >= 0) closeConnection(w.c);
        heard += w.notices;
        *ended_badly = *ended_badly || w.ended_badly;
    }
    ws->clear();
    return heard;
}

// Rounds of appends heard by the watchers in turn with the same rounds
// unwatched, on one server at --sync off (48 clients: the watchers take
// the other two places). Every append must reach each watcher as a notice.
void bench_watched(benchmark::State &state) {
    const run_of r{.kind = load::append, .mode = "off", .clients = CLIENTS - WATCHERS};
    peers p;
    std::string why;
    if (!start_peers(&p, r, &why)) {
        state.SkipWithError(why.c_str());
        stop_peers(&p);
        return;
    }
    double watched = 0, unwatched = 0;
    uint64_t heard = 0;
    bool ended_badly = false;
    int64_t i = 0;
    for (auto _ : state) {
        bool ok = true;
        for (int half = 0; half < 2 && ok && why.empty(); half++) {
            // which goes first alternates
            if ((half == 0) == (i % 2 == 0)) {
                std::vector<watcher> ws;
                why = watch(p.s.sock, &ws);
                if (why.empty()) watched += round_seconds(load::append, false, p.dvol, &ok);
                heard += unwatch(&ws, &ended_badly);
            } else {
                unwatched += round_seconds(load::append, false, p.dvol, &ok);
            }
        }
        if (!ok) why = "a request was not answered as it should be";
        if (!why.empty()) break;
        i++;
    }
    const double requests = double(ROUNDS) * r.clients * REQUESTS;
    if (why.empty() && (ended_badly || heard != uint64_t(requests) * WATCHERS))
        why = "the watchers heard " + std::to_string(heard) + " notices of " +
              std::to_string(uint64_t(requests) * WATCHERS) +
              (ended_badly ? ", a stream ended by the server" : "");
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        stop_peers(&p);
        return;
    }
    state.counters["watched"] = watched;
    state.counters["watched.ops"] = requests;
    state.counters["unwatched"] = unwatched;
    state.counters["unwatched.ops"] = requests;
    state.SetLabel(std::to_string(r.clients) + " clients (threads, a connection each, released "
                   "together), " + std::to_string(REQUESTS) + " W of 8 bytes each a round to "
                   "the client's own file, each waiting for its reply; " +
                   std::to_string(ROUNDS) + " rounds with " + std::to_string(WATCHERS) +
                   " watchers (N, each notice message answered n by a thread of its own, "
                   "every append heard by both) in turn with " + std::to_string(ROUNDS) +
                   " rounds without; build/bin/server --sync off on an image of " +
                   std::to_string(NUM_BLOCK) + " blocks of 1024 B fresh by fat_format (" +
                   p.s.made + ")");
    if (!stop_peers(&p)) state.SkipWithError("the server did not stop with status 1");
}

void add(const char *name, run_of r) {
    benchmark::RegisterBenchmark(name, bench_clients, r)
        ->Iterations(ROUNDS)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

void register_clients_benches() {
    add("clients50/L", run_of{.kind = load::list, .mode = nullptr});
    add("clients50/W", run_of{.kind = load::append, .mode = nullptr});
    add("sync/full/clients50", run_of{.kind = load::append, .mode = "full"});
    add("sync/ordered/clients50", run_of{.kind = load::append, .mode = "ordered"});
    add("sync/off/clients50", run_of{.kind = load::append, .mode = "off"});
    benchmark::RegisterBenchmark("sync/off/watched", bench_watched)
        ->Iterations(ROUNDS)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
