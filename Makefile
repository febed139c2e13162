# quorlix build entry points. Every target installs what it needs first.
#   make test   sanitizer build (ASan + UBSan, optimised) of everything, then every test
#   make build  the release build users run (build/release)
#   make bench  release build with benchmarks, then the benchmarks in bench/
#   make run    the release build, run against a bundled local server

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: deps test build bench run clean

deps:
	@bash scripts/install-deps.sh

test: deps
	@start=$$(date +%s); \
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON >/dev/null && \
	cmake --build build -j $(JOBS) && built=$$(date +%s) && \
	(cd build && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)); rc=$$?; \
	end=$$(date +%s); \
	if [ -n "$$built" ]; then echo "make test: build $$((built - start)) s, tests $$((end - built)) s"; \
	else echo "make test: build failed after $$((end - start)) s"; fi; \
	exit $$rc

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	bash bench/run.sh build/bench

clean:
	rm -rf build
