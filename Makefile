# quorlix build entry points. Every target installs what it needs first.
#   make test   the layer and format checks, the sanitizer build (ASan + UBSan, optimised) of
#               everything, then every test; prints the wall and processor time of both
#   make check  only the layer and format checks (seconds)
#   make lint   clang-tidy's naming check over the sources changed since main (SINCE=REV:
#               since REV; ALL=1: all)
#   make build  the release build users run (build/release)
#   make bench  release build with benchmarks, then the benchmarks in bench/
#   make run    the release build of quorlix and the bundled local server (only those two),
#               then the examples run against the server (scripts/run-examples.sh)
#   make fuzz   the fuzz build (clang-16, libFuzzer, ASan + UBSan), then every fuzz target for
#               FUZZ_TIME seconds (default 60) over its corpus; FUZZ_TARGETS="a b" picks some
#   make fuzz-smoke   the fuzz build, then every fuzz target 20 s over its corpus (CI runs it
#               after `make run`; `make test` replays every corpus through the sanitizer build)

JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
FUZZ_TIME ?= 60
FUZZ_TARGETS ?=
FUZZ_BUILD := build-fuzz

.PHONY: deps check lint test build bench run fuzz fuzz-build fuzz-smoke clean

deps:
	@bash scripts/install-deps.sh

check: deps
	@bash scripts/check-layers.sh && bash scripts/check-format.sh

lint: deps
	@bash scripts/check-naming.sh $(if $(ALL),--all,$(if $(SINCE),--since $(SINCE))) build/lint

test: deps check
	@start=$$(date +%s); cpu=build/.make-test-cpu; \
	cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_SANITIZE=ON >/dev/null && \
	/usr/bin/time -o $$cpu.build -f '%U %S' cmake --build build -j $(JOBS) && built=$$(date +%s) && \
	(cd build && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  /usr/bin/time -o .make-test-cpu.tests -f '%U %S' ctest --output-on-failure -j $(JOBS)); rc=$$?; \
	end=$$(date +%s); \
	cputext() { tail -1 $$1 | awk '{ printf "%.0f s processor (user %.0f s, system %.0f s)", $$1 + $$2, $$1, $$2 }'; }; \
	if [ -n "$$built" ]; then \
	  echo "make test: build $$((built - start)) s, tests $$((end - built)) s"; \
	  echo "make test: build $$(cputext $$cpu.build); tests $$(cputext $$cpu.tests)"; \
	else echo "make test: build failed after $$((end - start)) s"; fi; \
	exit $$rc

build: deps
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

bench: deps
	cmake -S . -B build/bench-release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQX_BENCH=ON
	cmake --build build/bench-release -j $(JOBS)
	bash bench/run.sh build/bench-release

run: deps
	@JOBS=$(JOBS) bash scripts/run-examples.sh build/release

fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target qx_fuzz_all

fuzz: fuzz-build
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_TIME) $(JOBS) $(FUZZ_TARGETS)

fuzz-smoke:
	@$(MAKE) --no-print-directory fuzz FUZZ_TIME=20 FUZZ_TARGETS=

clean:
	rm -rf build $(FUZZ_BUILD)
