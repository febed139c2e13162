#!/usr/bin/env bash
# Runs every micro-benchmark binary of a benchmark build, then lists the load comparisons.
#
#   bench/run.sh [BUILD_DIR] [MIN_TIME]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench-release); its
# benchmark binaries (qx_*_bench and *_bench) are in BUILD_DIR/bench/. Each runs with
# --benchmark_min_time=MIN_TIME seconds (default 0.2). A binary that fails does not stop the
# others; the script ends with status 1 when any failed or none was found.
#
# The load comparisons (bench/*.sh beside this script) start servers and take minutes, so they
# are not run here: the list at the end says how to run each.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-release}
min_time=${2:-0.2}
shopt -s nullglob

ran=0
failed=()
for b in "$build"/bench/*_bench; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "== $name"
  start=$(date +%s)
  if "$b" --benchmark_min_time="$min_time"; then
    ran=$((ran + 1))
  else
    failed+=("$name")
  fi
  echo "== $name: $(( $(date +%s) - start )) s"
done

echo
echo "micro-benchmarks: $ran passed, ${#failed[@]} failed${failed[*]:+ (${failed[*]})}"
if [ "$ran" -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
  echo "no benchmark binaries in $build/bench (configure with -DQX_BENCH=ON and build)" >&2
fi

# Each comparison script documents its command line in a header comment line of the form
#   "#   bench/NAME.sh [ARGS]"; that line, or the bare script path, is shown.
echo
echo "load comparisons (not run here; each takes minutes):"
for s in "$root"/bench/*.sh; do
  name=$(basename "$s")
  [ "$name" = "run.sh" ] && continue
  usage=$(grep -m1 -E "^#[[:space:]]+bench/$name" "$s" | sed -E 's/^#[[:space:]]+//')
  about=$(sed -n '2p' "$s" | sed -E 's/^#[[:space:]]*//')
  echo "  ${usage:-bench/$name}"
  [ -n "$about" ] && echo "      $about"
done

if [ ${#failed[@]} -gt 0 ] || [ "$ran" -eq 0 ]; then
  exit 1
fi
