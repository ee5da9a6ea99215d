// Through the server: the real server program on a fresh image, one client
// over one connection sending 64 MiB as 4 KiB "W" frames, or reading them
// back as 4 KiB "R" replies, each frame waiting for its reply. The
// yardstick is a raw echo of the same "W" frames over an AF_UNIX socket
// (echo.h), driven by the same client code over a connection of its own.
// The server runs in its default mode, --sync full, said explicitly so
// that its syncs are counted (sync_count.h): the label says what they cost.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "benches.h"
#include "com_defs.h"
#include "echo.h"
#include "protocol.h"
#include "scratch.h"
#include "served.h"
#include "sync_count.h"
#include "tavcom.h"

namespace {

constexpr uint64_t TOTAL = uint64_t{64} << 20;
constexpr int64_t PIECES = int64_t(TOTAL / PIECE);
constexpr uint32_t SETUP_CHUNK = 1u << 20;  // "W" frames of the writes before a read
constexpr int BLOCK_SIZE = 1024;
constexpr uint32_t NUM_BLOCK = uint32_t(TOTAL / BLOCK_SIZE) + 1024;
constexpr const char *FILE_PATH = "/big";
constexpr int REPETITIONS = 5;

bool write_piece(channel_t c, const char *data, uint32_t n) {
    message_t request{};
    return build_write_request(&request, FILE_PATH, data, n) == 0 && exchange_expect(c, &request, '0');
}

// The served volume (served.h) and one connection to it, over which the
// empty file has been created.
struct served {
    served_volume v;
    std::string syncs;  // the server's sync count
    channel_t conn = -1;
};

bool serve(served *s, const std::string &name, std::string *why) {
    s->syncs = scratch_dir() + "/" + name + ".syncs";
    if (!serve_volume(&s->v, name, BLOCK_SIZE, NUM_BLOCK, why, counted_launch("full", s->syncs)))
        return false;
    s->conn = openConnection(s->v.sock.c_str());
    if (s->conn < 0) {
        *why = "cannot connect to the server";
        return false;
    }
    message_t mkfile{};
    if (build_path_request(&mkfile, 'F', FILE_PATH) != 0 || !exchange_expect(s->conn, &mkfile, '0')) {
        *why = "the server did not create the file";
        return false;
    }
    return true;
}

// Closes the connection and stops the server; false when it did not stop
// as it should.
bool unserve(served *s) {
    if (s->conn >= 0) closeConnection(s->conn);
    if (!s->syncs.empty()) scratch_drop(s->syncs);
    return unserve_volume(&s->v);
}

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The raw echo, with one connection to it.
struct echoed {
    std::string dir;
    echo_peer peer;
    channel_t conn = -1;
};

bool start_echo(echoed *e) {
    e->dir = scratch_subdir("echo");
    if (e->dir.empty() || !echo_start(&e->peer, e->dir + "/echosock")) return false;
    e->conn = openConnection((e->dir + "/echosock").c_str());
    return e->conn >= 0;
}

void stop_echo(echoed *e) {
    if (e->conn >= 0) closeConnection(e->conn);
    echo_stop(&e->peer);
    scratch_drop(e->dir);
}

// Piece i as a "W" frame, sent to the echo and received back whole.
bool echo_piece(channel_t c, int64_t i) {
    message_t request{}, reply{};
    bool done = build_write_request(&request, FILE_PATH, piece(uint64_t(i)), PIECE) == 0;
    const uint32_t sent = request.length;
    done = done && exchange(c, &request, &reply) && reply.type == 'W' && reply.length == sent;
    free(reply.buffer);
    return done;
}

// Piece i read back from the server as an "R" frame, its reply checked.
bool read_piece(channel_t c, int64_t i) {
    message_t request{}, reply{};
    const bool done = build_read_request(&request, FILE_PATH, int32_t(uint64_t(i) * PIECE),
                                         int32_t(PIECE)) == 0 &&
                      exchange(c, &request, &reply) && reply.type == '0' &&
                      reply.length == PIECE && memcmp(reply.buffer, piece(uint64_t(i)), PIECE) == 0;
    free(reply.buffer);
    return done;
}

enum class frames { write, read };

// The server and the echo take turns, frame by frame, so that the
// machine's load at any moment weighs on both alike.
void bench_server(benchmark::State &state, frames kind) {
    served s;
    echoed e;
    std::string why;
    bool ready = serve(&s, kind == frames::write ? "server-W" : "server-R", &why);
    for (uint64_t at = 0; ready && kind == frames::read && at < TOTAL; at += SETUP_CHUNK)
        ready = write_piece(s.conn, pattern_bytes(at, SETUP_CHUNK).data(), SETUP_CHUNK);
    if (ready && !start_echo(&e)) {
        ready = false;
        why = "cannot start the echo";
    }
    if (!ready) {
        state.SkipWithError(why.empty() ? "the file to read was not written" : why.c_str());
        stop_echo(&e);
        unserve(&s);
        return;
    }
    const syncs_made syncs_before = syncs_counted(s.syncs);
    double dvol = 0, echo = 0;
    int64_t i = 0;
    for (auto _ : state) {
        auto start = clock_type::now();
        const bool answered = kind == frames::write
                                  ? write_piece(s.conn, piece(uint64_t(i)), PIECE)
                                  : read_piece(s.conn, i);
        if (!answered) {
            state.SkipWithError(kind == frames::write
                                    ? "a W frame was not answered 0"
                                    : "an R frame was not answered with its bytes");
            break;
        }
        dvol += since(start);
        start = clock_type::now();
        if (!echo_piece(e.conn, i)) {
            state.SkipWithError("a frame did not come back from the echo");
            break;
        }
        echo += since(start);
        i++;
    }
    if (i == PIECES) {
        state.counters["dvol"] = dvol;
        state.counters["dvol.bytes"] = double(TOTAL);
        state.counters["echo"] = echo;
        state.counters["echo.bytes"] = double(TOTAL);
    }
    const syncs_made syncs = syncs_since(syncs_before, syncs_counted(s.syncs));
    const std::string before = kind == frames::write
                                   ? ""
                                   : ", the file then written as 1 MiB W frames";
    char counted[200];
    snprintf(counted, sizeof counted, "; %.2f fdatasync calls a frame (counted by a preload "
             "library), %.0f us each on average, %.0f%% of the server's side of the time",
             double(syncs.calls) / double(PIECES),
             syncs.calls > 0 ? syncs.seconds / double(syncs.calls) * 1e6 : 0.0,
             dvol > 0 ? 100 * syncs.seconds / dvol : 0.0);
    state.SetLabel("build/bin/server --sync full (the default) on an image of " +
                   std::to_string(NUM_BLOCK) +
                   " blocks of 1024 B fresh by fat_format, as dvol_create makes it (" + s.v.made +
                   ")" + before + "; one connection, each frame answered before the next; in "
                   "turn with the same 4 KiB W frames echoed whole by a raw echo (a thread per "
                   "connection, in this process) over a connection of its own" + counted);
    stop_echo(&e);
    if (!unserve(&s)) state.SkipWithError("the server did not stop with status 1");
}

}  // namespace

void register_server_benches() {
    benchmark::RegisterBenchmark("server/W", bench_server, frames::write)
        ->Iterations(PIECES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("server/R", bench_server, frames::read)
        ->Iterations(PIECES)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
