# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

# ccache hits in a fresh clone only with these set and the cache outside the clone.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_DIR ?= $(HOME)/.cache/orvane-ccache
export CCACHE_MAXSIZE ?= 5G

ORVANE_WERROR ?= OFF

.PHONY: bootstrap configure build run test test-cpp test-ui test-e2e bench fuzz fuzz-build sanitize clean

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DORVANE_WERROR=$(ORVANE_WERROR) -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# With a display the program opens its window; without one it serves the interface on loopback
# and prints the address to open in a browser.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target orvane
	@$(BUILD_DIR)/orvane $(ARGS)

test: build fuzz-build
	@scripts/run-tests $(BUILD_DIR)
	@scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

# libFuzzer targets for the parsers, built with clang apart from the program; each runs
# FUZZ_SECONDS (all side by side) from its seed corpus in tests/fuzz/corpus.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz-build: bootstrap
	@cmake -S tests/fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
	  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)

fuzz: fuzz-build
	@scripts/run-fuzz $(FUZZ_DIR) $(FUZZ_SECONDS)

# Every benchmark, each beside its baseline; prints one table of ratios (logs in BUILD_DIR/bench-logs),
# then the window's table. Both run whatever the other's outcome; exits 0 when every bench ran (the
# window bench's verdict on its memory bound is in its table: its exit 2).
bench: build
	@status=0; scripts/run-bench $(BUILD_DIR) || status=1; \
	 scripts/bench-window $(BUILD_DIR); window=$$?; [ $$window -eq 0 ] || [ $$window -eq 2 ] || status=1; \
	 exit $$status

# The C++ tests under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan), or with
# SANITIZER=thread under ThreadSanitizer (build-tsan), then the whole program through an exit while
# its servers and terminals still end (tests/e2e/exit_race.test.mjs): any sanitizer report fails.
# Not part of `make test`; its normal-build twin is.
SANITIZER ?= address
sanitize: bootstrap
	@JOBS=$(JOBS) scripts/sanitize $(SANITIZER)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR) build-asan build-tsan ui/dist
