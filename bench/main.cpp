// dvol_bench: runs every benchmark (Google Benchmark flags such as
// --benchmark_filter apply), then prints the one table of the targets list
// and writes it to results.json in the build's bench folder. Exit status 0
// when every benchmark ran (a yardstick program that is not installed, or
// a comparison that cannot be made here, excepted), 1 otherwise. The
// figures of bench/peer_mtools.sh, run before it, join the table from the
// JSON it leaves in the same folder.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "benches.h"
#include "collect.h"
#include "peer.h"
#include "scratch.h"
#include "table.h"

namespace {

// A benchmark that could not run for want of a program to compare with is
// reported in the table, not counted as a failure.
bool failed(const measurement &m) {
    return !m.error.empty() && m.error.rfind("not installed:", 0) != 0 &&
           m.error.rfind("skipped:", 0) != 0;
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::vector<target_row> rows;
    std::string why;
    if (!load_targets(DVOL_BENCH_TARGETS, &rows, &why)) {
        fprintf(stderr, "dvol_bench: %s\n", why.c_str());
        return 1;
    }
    if (scratch_dir().empty()) {
        fprintf(stderr, "dvol_bench: cannot make a scratch folder in %s\n", DVOL_BENCH_DIR);
        return 1;
    }

    register_volume_benches();
    register_stream_benches();
    register_image_benches();
    register_calls_benches();
    register_server_benches();
    register_format_benches();
    register_mount_benches();
    register_dir_benches();
    register_rtt_benches();
    register_clients_benches();
    register_rss_benches();
    collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::vector<measurement> ms = measurements(c);
    for (measurement &m : peer_measurements(std::string(DVOL_BENCH_DIR) + "/peer_mtools.json"))
        ms.push_back(m);
    machine_facts mf = machine();
    mf.build_type = DVOL_BUILD_TYPE;
    mf.scratch = scratch_dir();
    scratch_remove();

    const std::vector<row_result> results = evaluate(rows, ms);
    print_table(stdout, mf, results, ms);
    const std::string json = std::string(DVOL_BENCH_DIR) + "/results.json";
    if (!write_json(json, mf, results, ms)) {
        fprintf(stderr, "dvol_bench: cannot write %s\n", json.c_str());
        return 1;
    }
    printf("\nwritten to %s\n", json.c_str());
    for (const measurement &m : ms)
        if (failed(m)) return 1;
    return 0;
}
