# Two commands for a new user: `make run` and `make test`.
BUILD := build
BIN := $(BUILD)/bin
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run install test bench test-asan test-tsan fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

volume.img: | build
	$(BIN)/dvol_create volume.img 1024 1024

tmp:
	mkdir -p -m 0755 tmp

# The lines before the server's say what to do once it serves: the server
# itself says when it does ("server: serving volume.img ..."), or in one
# line why it cannot. The server stops with status 1 after Ctrl-C: that is
# its normal end. On a
# terminal it runs as a job of its own (bash -m), so that Ctrl-C reaches the
# server alone and make sees the orderly stop instead of an interrupt.
SERVE := $(BIN)/server volume.img; status=$$?; [ $$status -eq 1 ] || exit $$status

run: build volume.img tmp
	@echo "dvol: starting the server on volume.img; from a second terminal in $(CURDIR), run the tools in $(BIN), e.g. $(BIN)/dvol_ls /"
	@if [ -x $(BIN)/dvol_mount ]; then echo "dvol: or mount it there: mkdir -p mnt && $(BIN)/dvol_mount mnt (fusermount3 -u mnt to end it; needs fuse3)"; \
	else echo "dvol: $(BIN)/dvol_mount was not built: it needs libfuse3-dev and pkg-config"; fi
	@if [ -t 0 ] && [ -t 2 ]; then bash -mc '$(SERVE)'; else $(SERVE); fi

# The programs and their manual pages under PREFIX (bin/, share/man/man1/),
# the server as dvol_server: make install PREFIX=$HOME/.local
PREFIX := /usr/local

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

test: build
	@if [ -e $(BUILD)/tests/gtest-missing ]; then \
	  echo "test: GoogleTest is not installed: apt-get install libgtest-dev"; exit 1; fi
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The benchmarks (bench/) in the RelWithDebInfo build: one table of every
# figure against its yardstick of the same run and its target, also written
# to $(BUILD)/bench/results.json. Neither the suite nor CI runs them; only
# the benchmark program and what it runs (server, dvol_create) are built.
# BENCH_FILTER (a Google Benchmark regex, e.g. make bench BENCH_FILTER=image/)
# runs only the benchmarks it matches; the other rows then read "not run".
BENCH_FILTER :=

bench:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@if [ -e $(BUILD)/bench/benchmark-missing ]; then \
	  echo "bench: Google Benchmark is not installed: apt-get install libbenchmark-dev"; exit 1; fi
	cmake --build $(BUILD) -j $(JOBS) --target dvol_bench
	@rm -f $(BUILD)/bench/peer_mtools.json
	bench/peer_mtools.sh $(BIN) $(BUILD)/bench/peer_mtools.json || echo "bench: peer_mtools.sh failed"
	$(BIN)/dvol_bench $(if $(BENCH_FILTER),--benchmark_filter='$(BENCH_FILTER)')

# The suite under sanitizers, each in a build folder of its own, where every
# program the tests start is built the same way and inherits the options.
# A report ends its program at once (ASan and UBSan abort, TSan exits 66:
# endings no test expects) and goes to the folder's reports/ rather than to
# standard error, so that a report from a program whose end no test looks at
# (a server stopped when its test is over) fails the run all the same. The
# only lines allowed there are ASan's notes on the allocations it refuses
# under a test's memory cap.
ASAN_BUILD := build-asan
TSAN_BUILD := build-tsan
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:print_stacktrace=1:check_initialization_order=1:strict_init_order=1:log_path=$(CURDIR)/$(ASAN_BUILD)/reports/asan \
	UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$(CURDIR)/$(ASAN_BUILD)/reports/ubsan
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$(CURDIR)/$(TSAN_BUILD)/reports/tsan
CAP_NOTE := ==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes

# $(call sanitized,FOLDER,SANITIZER,OPTIONS,CTEST ARGUMENTS)
define sanitized
	cmake -S . -B $(1) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDVOL_SANITIZE=$(2)
	cmake --build $(1) -j $(JOBS)
	rm -rf $(1)/reports && mkdir $(1)/reports
	@status=0; $(3) ctest --test-dir $(1) --output-on-failure -j $(JOBS) $(4) || status=$$?; \
	reports=$$(grep -l -v -x -E '$(CAP_NOTE)' $(1)/reports/* 2>/dev/null); \
	if [ -n "$$reports" ]; then echo "sanitizer reports:"; cat $$reports; status=1; fi; \
	exit $$status
endef

# ASan with LeakSanitizer, and UBSan: the whole suite
test-asan:
	$(call sanitized,$(ASAN_BUILD),address,$(ASAN_ENV),)

# TSan: the tests with threads or many processes at once
test-tsan:
	$(call sanitized,$(TSAN_BUILD),thread,$(TSAN_ENV),-R '^(server|channel|client|mount)\.')

# The libFuzzer targets (fuzz/), built with clang-16 in build-fuzz, each run
# FUZZ_SECONDS from its seeds; any crash fails the run.
FUZZ_SECONDS := 60

fuzz:
	bash fuzz/run.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz
