# Convenience targets; scripts/setup installs what they need.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all configure build run test package bench fuzz clean

all: build

configure:
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zevi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# A .deb in $(BUILD)/ that installs on Debian 12 with its dependencies.
package: build
	cd $(BUILD) && cpack -G DEB

# Every benchmark program, the window's among them, then one table of medians.
bench:
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEVI_BUILD_BENCH=ON -DZEVI_BUILD_TESTS=OFF -DZEVI_BUILD_APP=ON
	cmake --build build-bench -j $(JOBS) --target zevi_bench_programs
	bench/run_all.sh build-bench

# FUZZ_SECONDS per target; the corpus grows in build-fuzz/corpus, seeds stay in tests/fuzz/.
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEVI_BUILD_FUZZ=ON -DZEVI_BUILD_TESTS=OFF -DZEVI_BUILD_APP=OFF
	cmake --build build-fuzz -j $(JOBS) --target zevi_fuzzers
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzzers build-fuzz

clean:
	rm -rf $(BUILD) build-bench build-fuzz
