#!/usr/bin/env bash
# Compares our WebAssembly interpreter with wabt's wasm-interp on a compute module.
#
#   bench/wasm_vs_wabt.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench-release); it must
# hold bin/wasm_bench_run. Builds bench/wasm/compute.c with clang-16 for wasm32 (no imports),
# runs it RUNS times (default 3) with each interpreter, checks that both give the same
# checksum, and prints the best wall times and, last, "ratio wabt/ours=X".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-release}
runs=${2:-3}
runner=$build/bin/wasm_bench_run
if [ ! -x "$runner" ]; then
  echo "wasm_vs_wabt: $runner is missing (configure $build with -DQX_BENCH=ON and build it)" >&2
  exit 1
fi
for tool in clang-16 wasm-interp wasm-objdump; do
  command -v "$tool" >/dev/null || { echo "wasm_vs_wabt: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$build/bench/wasm
mkdir -p "$work"
module=$work/compute.wasm
clang-16 --target=wasm32 -O2 -mbulk-memory -nostdlib -Wl,--no-entry \
  -o "$module" "$root/bench/wasm/compute.c"
if wasm-objdump -j Import -x "$module" 2>/dev/null | grep -q ' <- '; then
  echo "wasm_vs_wabt: $module imports something" >&2
  exit 1
fi

# best_of CMD...: runs CMD $runs times; sets `best_ns` and `checksum` (from "bench() => i32:N").
best_of() {
  best_ns=
  checksum=
  for _ in $(seq "$runs"); do
    local start end out
    start=$(date +%s%N)
    out=$("$@" 2>/dev/null)
    end=$(date +%s%N)
    local ns=$((end - start))
    local sum
    sum=$(printf '%s\n' "$out" | sed -n 's/^bench() => i32:\([0-9]*\).*/\1/p' | head -n1)
    if [ -z "$sum" ]; then
      echo "wasm_vs_wabt: no checksum from: $*" >&2
      exit 1
    fi
    if [ -n "$checksum" ] && [ "$sum" != "$checksum" ]; then
      echo "wasm_vs_wabt: checksum changed between runs of $1" >&2
      exit 1
    fi
    checksum=$sum
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
}

best_of wasm-interp --run-all-exports "$module"
wabt_ns=$best_ns
wabt_sum=$checksum
best_of "$runner" "$module"
ours_ns=$best_ns
ours_sum=$checksum

if [ "$wabt_sum" != "$ours_sum" ]; then
  echo "wasm_vs_wabt: checksums differ: wabt $wabt_sum, ours $ours_sum" >&2
  exit 1
fi
awk -v w="$wabt_ns" -v o="$ours_ns" -v s="$ours_sum" 'BEGIN {
  printf "checksum %s (both)\n", s
  printf "wabt wasm-interp: %.3f s\n", w / 1e9
  printf "ours:             %.3f s\n", o / 1e9
  printf "ratio wabt/ours=%.2f\n", w / o
}'
