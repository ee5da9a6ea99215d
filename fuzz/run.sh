#!/usr/bin/env bash
# Builds the fuzz targets (in build-fuzz, with clang-16) and runs each for
# SECONDS (default 60) from its seed corpus, one after the other. New inputs
# go to build-fuzz/corpus/TARGET, crashes to build-fuzz/artifacts/TARGET-*;
# the committed seeds in fuzz/corpus stay as they are. Prints each run's
# executions; exits non-zero when a target crashed, leaked, hung or broke
# one of its rules, after running the others.
#
#   fuzz/run.sh [SECONDS]             e.g. fuzz/run.sh 30
#   FUZZ_FLAGS="-fork=4" fuzz/run.sh 1200   (extra libFuzzer flags)
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
cxx=${FUZZ_CXX:-clang++-16}
build=${FUZZ_BUILD:-build-fuzz}
jobs=$(nproc 2>/dev/null || echo 2)
targets=(volume requests framing checker listings images)

# clang 14 cannot build the tools' std::source_location with this standard
# library, and the targets need libFuzzer's runtime: clang-16 brings both
install_hint="apt-get install -y clang-16 libclang-rt-16-dev"
if ! command -v "$cxx" >/dev/null; then
  echo "fuzz: $cxx not found; install it with: $install_hint" >&2
  exit 1
fi
probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
  > "$probe/probe.cpp"
if ! "$cxx" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
  rm -rf "$probe"
  echo "fuzz: $cxx cannot link libFuzzer; install its runtime with: $install_hint" >&2
  exit 1
fi
rm -rf "$probe"

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null || exit 1
cmake --build "$build" -j "$jobs" || exit 1

# the longest input each target takes: images of a few blocks, request and
# frame streams of a few kilobytes; images: the bytes of its largest image
# after the header (8,448) and eight requests of 257 bytes
max_len() {
  case $1 in
  volume | checker) echo 8192 ;;
  images) echo 10507 ;;
  *) echo 4096 ;;
  esac
}

failed=0
mkdir -p "$build/logs" "$build/artifacts"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  log="$build/logs/$t.log"
  # a received body of length + 1 bytes (up to 4 GiB) and a read block of
  # data_len + 1 bytes are the system's own allocations: the limits admit them
  # shellcheck disable=SC2086
  "$build/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=60 \
    -malloc_limit_mb=8192 -rss_limit_mb=8192 -max_len="$(max_len "$t")" -close_fd_mask=2 \
    -artifact_prefix="$build/artifacts/$t-" ${FUZZ_FLAGS:-} \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
  status=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz: $t: ${runs:-?} executions in $seconds s, no failure"
  else
    failed=1
    echo "fuzz: $t: FAILED (status $status) after ${runs:-?} executions; log $log:"
    grep -E 'fuzz: broken|ERROR|SUMMARY|Test unit written|^    #[0-9]+ ' "$log" | head -40
  fi
done
exit $failed
