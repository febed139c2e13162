#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (cmake -DQX_FUZZ=ON) for a while, each over its
# seed corpus fuzz/corpus/<target>/ (seeds and every input that once failed, all run first).
#
#   scripts/fuzz.sh BUILD_DIR [SECONDS_EACH] [PARALLEL] [TARGET ...]
#
# SECONDS_EACH defaults to 60, PARALLEL to the number of cores. Limits: 1 s per input,
# 1024 MiB resident, 256 MiB in one allocation; passing one is a finding like a crash. New
# inputs that reach new code go to BUILD_DIR/fuzz-corpus/<target>/ (kept between runs, never
# into the repository); a failing input is left as BUILD_DIR/fuzz-findings/<target>-*, to be
# mended and then committed under fuzz/corpus/<target>/ as a regression case. fuzz/open/ keeps
# the inputs of findings not mended yet, which the targets step around (its README says where).
# FUZZ_MIN_CPU=N repeats a target's runs until it has had N seconds of processor time (the
# machine may be shared). Prints each target's executions per second (of its last run),
# coverage, runs and processor seconds, then "fuzz: N passed, N failed";
# exits non-zero when any target failed.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/fuzz.sh BUILD_DIR [SECONDS_EACH] [PARALLEL] [TARGET ...]}
secs=${2:-60}
par=${3:-$(nproc)}
shift $(($# < 3 ? $# : 3))

bin_dir=$build/fuzz
if [ ! -d "$bin_dir" ]; then
  echo "fuzz: no targets in $bin_dir (configure with -DQX_FUZZ=ON and build qx_fuzz_all)" >&2
  exit 2
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$bin_dir"/*; do
    [ -f "$f" ] && [ -x "$f" ] && targets+=("$(basename "$f")")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $bin_dir" >&2
  exit 2
fi

logs=$build/fuzz-logs
findings=$build/fuzz-findings
mkdir -p "$logs" "$findings"

# Whether input $2 of target $1 passes within the limits when run alone, three times in a
# row: a stall of the machine spoils one run, a slow input every run. Prints the wall time of
# each run in milliseconds (process start included).
passes_alone() {
  local start times=()
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$bin_dir/$1" -timeout=1 -rss_limit_mb=1024 -malloc_limit_mb=256 "$2" >/dev/null 2>&1 || return 1
    times+=("$((($(date +%s%N) - start) / 1000000))")
  done
  echo "${times[*]}"
}

# One target: its log in $logs/<target>.log, its status in $logs/<target>.rc.
run_one() {
  local t=$1 seeds=fuzz/corpus/$1 work=$build/fuzz-corpus/$1
  if [ ! -d "$seeds" ]; then
    echo "no seed corpus $seeds" >"$logs/$t.log"
    echo 2 >"$logs/$t.rc"
    return
  fi
  mkdir -p "$work"
  : >"$logs/$t.log"
  # Runs of SECONDS_EACH follow one another (each resuming from the corpus the last one grew)
  # until the target has had FUZZ_MIN_CPU seconds of processor time. A timeout is a finding
  # only when the input is slow on its own: on a loaded machine a scheduling stall passes the
  # limit too, so such an input is run again alone (three times), and fuzzing goes on when it
  # passes every time (at most 20 times); it is kept in BUILD_DIR/fuzz-findings/stalls/.
  local rc=0 cpu=0 spent slow ms stalls=0 round=$logs/$t.round
  while :; do
    # libFuzzer's timeout report can hang (it allocates in a signal handler): a run that
    # outlasts its time by far is killed, and its timed-out input checked like any other.
    /usr/bin/time -f '%U %S' -o "$logs/$t.time" timeout -s KILL $((secs * 2 + 120)) \
      "$bin_dir/$t" -max_total_time="$secs" -timeout=1 -rss_limit_mb=1024 -malloc_limit_mb=256 \
      -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work" "$seeds" >"$round" 2>&1
    rc=$?
    cat "$round" >>"$logs/$t.log"
    spent=$(awk 'END { printf "%d", $1 + $2 }' "$logs/$t.time" 2>/dev/null)
    cpu=$((cpu + ${spent:-0}))
    slow=$(ls -t "$findings/$t"-timeout-* 2>/dev/null | head -1)
    if [ "$rc" -ne 0 ] && [ -n "$slow" ] && [ "$stalls" -lt 20 ] && ms=$(passes_alone "$t" "$slow"); then
      mkdir -p "$findings/stalls"
      mv -f "$slow" "$findings/stalls/"
      echo "timeout of $slow passed alone three times ($ms ms): not a finding (kept in" \
        "$findings/stalls/)" >>"$logs/$t.log"
      rc=0
      stalls=$((stalls + 1))
    fi
    [ "$rc" -ne 0 ] || [ "$cpu" -ge "$min_cpu" ] && break
  done
  rm -f "$round"
  echo "$cpu" >"$logs/$t.cpu"
  echo $rc >"$logs/$t.rc"
}
# The symbolizer of any installed LLVM names the frames of a finding.
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ]; then
  for s in llvm-symbolizer-16 llvm-symbolizer llvm-symbolizer-14; do
    if command -v "$s" >/dev/null; then
      export ASAN_SYMBOLIZER_PATH=$(command -v "$s")
      break
    fi
  done
fi
export -f run_one passes_alone
min_cpu=${FUZZ_MIN_CPU:-0}
export build bin_dir logs findings secs min_cpu

echo "fuzz: ${#targets[@]} targets, ${secs} s each, ${par} at a time"
printf '%s\n' "${targets[@]}" | xargs -P "$par" -I{} bash -c 'run_one {}'

passed=0
failed=0
for t in "${targets[@]}"; do
  rc=$(cat "$logs/$t.rc" 2>/dev/null || echo 2)
  log=$logs/$t.log
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ n += $1 } END { print n }')
  cpu=$(cat "$logs/$t.cpu" 2>/dev/null)
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    printf '  ok      %-22s %8s exec/s  cov %6s  %10s runs  %5s cpu-s\n' "$t" "${execs:-?}" \
      "${cov:-?}" "${units:-?}" "${cpu:-?}"
  else
    failed=$((failed + 1))
    printf '  FAILED  %-22s (exit %s)\n' "$t" "$rc"
    grep -E 'ERROR: |SUMMARY: |check failed|Test unit written|no seed corpus' "$log" | head -8 |
      sed 's/^/          /'
    echo "          log: $log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
