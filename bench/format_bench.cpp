// Formatting: dvol_create of the largest image it makes (1,047,552 blocks
// of 4096 bytes, just under 4 GiB), against mkfs.fat -C of an image of the
// same size, both as programs started from here, in the scratch folder on
// the build's disk. mkfs.fat (Debian's dosfstools) is only a yardstick.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "benches.h"
#include "child.h"
#include "geometry.h"
#include "scratch.h"

namespace {

constexpr int BLOCK_SIZE = 4096;
constexpr uint32_t NUM_BLOCK = 1047552;
constexpr int REPETITIONS = 3;
constexpr const char *INSTALL_MKFS = "not installed: mkfs.fat (apt-get install dosfstools)";

std::string mkfs_fat() {
    for (const char *p : {"/sbin/mkfs.fat", "/usr/sbin/mkfs.fat"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Times one run of argv in the folder that it formats into; the image is
// described in the label and then removed.
void bench_formatter(benchmark::State &state, const std::vector<std::string> &argv,
                     const std::string &dir, const std::string &image, const std::string &what) {
    int status = -1;
    for (auto _ : state) status = run(argv, dir).status;
    if (status != 0) {
        state.SkipWithError((argv[0] + " ended with status " + std::to_string(status)).c_str());
        scratch_drop(dir);
        return;
    }
    state.SetLabel(what + " (" + file_state(image) + " when it ended)");
    scratch_drop(dir);
}

void bench_dvol_create(benchmark::State &state) {
    const std::string dir = scratch_subdir("format");
    if (dir.empty()) {
        state.SkipWithError("cannot make the folder");
        return;
    }
    const std::string image = dir + "/volume.img";
    bench_formatter(state,
                    {bin("dvol_create"), image, std::to_string(NUM_BLOCK),
                     std::to_string(BLOCK_SIZE)},
                    dir, image, "build/bin/dvol_create, its own way, into a new file");
}

void bench_mkfs_fat(benchmark::State &state) {
    const std::string mkfs = mkfs_fat();
    const std::string dir = mkfs.empty() ? "" : scratch_subdir("format");
    if (mkfs.empty() || dir.empty()) {
        state.SkipWithError(mkfs.empty() ? INSTALL_MKFS : "cannot make the folder");
        return;
    }
    // -C takes the size in KiB: the largest that fits in dvol's image
    const uint64_t kib = image_size(BLOCK_SIZE, NUM_BLOCK) / 1024;
    const std::string image = dir + "/fat.img";
    bench_formatter(state, {mkfs, "-C", image, std::to_string(kib)}, dir, image,
                    mkfs + " -C, " + std::to_string(kib) + " KiB, into a new file");
}

}  // namespace

void register_format_benches() {
    benchmark::RegisterBenchmark("format/dvol_create", bench_dvol_create)
        ->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("format/mkfs.fat", bench_mkfs_fat)
        ->Iterations(1)
        ->Repetitions(REPETITIONS)
        ->Unit(benchmark::kMillisecond);
}
