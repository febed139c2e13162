#!/usr/bin/env bash
# Runs every micro-benchmark binary of a benchmark build, then the load comparisons.
set -euo pipefail
build=${1:-build/bench}
shopt -s nullglob
for b in "$build"/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
