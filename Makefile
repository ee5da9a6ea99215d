# Two commands for a new user: `make run` and `make test`.
BUILD := build
BIN := $(BUILD)/bin
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

volume.img: | build
	$(BIN)/dvol_create volume.img 1024 1024

tmp:
	mkdir -p tmp

# The server stops with status 1 after Ctrl-C: that is its normal end. On a
# terminal it runs as a job of its own (bash -m), so that Ctrl-C reaches the
# server alone and make sees the orderly stop instead of an interrupt.
SERVE := $(BIN)/server volume.img; status=$$?; [ $$status -eq 1 ] || exit $$status

run: build volume.img tmp
	@echo "dvol: serving volume.img; from a second terminal in $(CURDIR), run the tools in $(BIN), e.g. $(BIN)/dvol_ls /"
	@if [ -t 0 ] && [ -t 2 ]; then bash -mc '$(SERVE)'; else $(SERVE); fi

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
