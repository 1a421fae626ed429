# The two set-up commands: `make test` and `make demo`.
.PHONY: deps configure build test test-dev test-tsan test-fuzz test-busy test-times peers bench demo fuzz clean

JOBS ?= $(shell nproc)

deps:
	@bash scripts/deps.sh

peers: deps
	@if [ -f tests/peers/package-lock.json ]; then \
	  cd tests/peers && npm ci --no-audit --no-fund --loglevel=error; fi

configure: deps
	cmake --preset dev

build: configure
	cmake --build --preset dev -j $(JOBS)

test-dev: build peers
	ctest --preset dev -j $(JOBS)

test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# `make test` ends with the process-level tests at one instant of
# scripts/test-times.sh (TEST_TIMES; empty for none).
TEST_TIMES ?= 2026-12-31T23:30:00Z
test: test-tsan test-dev
	@if [ -n "$(TEST_TIMES)" ]; then JOBS=$(JOBS) TIMES="$(TEST_TIMES)" bash scripts/test-times.sh; fi

# `make test` RUNS times in a row (default 3) while stress-ng keeps every core
# busy; prints each run's wall time and always stops stress-ng.
RUNS ?= 3
test-busy:
	@bash scripts/test-under-load.sh $(RUNS)

# The process-level tests (the tools' and the widgets') once at each instant
# of scripts/test-times.sh (or those in TIMES), every process's clock moved
# there by libfaketime; prints each instant's wall time.
test-times: build peers
	@JOBS=$(JOBS) bash scripts/test-times.sh

# The fuzz targets' committed seeds and regression inputs, once each (also
# part of test-dev).
test-fuzz: build
	ctest --preset dev -L fuzz -j $(JOBS)

# Every fuzz target (or those named in FUZZ_TARGETS) for FUZZ_SECONDS, as
# many at once as FUZZ_JOBS; corpora, logs and findings stay under build/fuzz/.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
FUZZ_RSS_MB ?= 2048
FUZZ_TARGETS ?=
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_RSS_MB) $(FUZZ_TARGETS)

bench: peers
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@set -e; for b in build/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# The demo runs four programs: only they and what they link are built, in the
# optimised build without sanitizers (the one the benchmarks use).
DEMO_TARGETS = horavo-widget-host horavo-dev-server widget-render widget-window
demo: deps
	cmake --preset release --log-level=WARNING
	cmake --build --preset release -j $(JOBS) --target $(DEMO_TARGETS)
	@HORAVO_BUILD_DIR=build/release bash scripts/demo.sh

clean:
	rm -rf build
