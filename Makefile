# The two set-up commands: `make test` and `make demo`.
.PHONY: deps configure build test test-dev test-tsan peers bench demo clean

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

test: test-tsan test-dev

bench: peers
	cmake --preset release
	cmake --build --preset release -j $(JOBS)
	@set -e; for b in build/release/bench/bench_*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

demo: build
	@bash scripts/demo.sh

clean:
	rm -rf build
