#!/usr/bin/env bash
# How soon the quorlix program has all its connections, beside wrk: GET /hello from a YAML
# request set against nginx on 127.0.0.1 at C connections, the time from the exec of the tool
# to the return of its last connect(2), taken from the kernel's trace points by perf record.
#
#   bench/ramp.sh [CONNECTIONS] [ROUNDS] [THREADS] [BUILD_DIR...]
#
# C connections (5000), ROUNDS alternations (5) of each BUILD_DIR's main/quorlix (default
# build/release) and wrk, T threads (2: wrk -t T, quorlix -cpu T), each run three seconds long.
# A run that does not have them all before its end counts as 3,000 ms. Given several build
# folders their runs alternate with wrk's in every round, so that a
# before and an after are measured on the same machine at the same time. Printed for each
# run: the last connect in milliseconds after the exec, the connects counted and the page
# faults (traps) of the whole run (perf stat); then for each tool the median last connect,
# its smallest and the median ratio to the wrk runs of the same rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
conns=${1:-5000}
rounds=${2:-5}
threads=${3:-2}
shift $(( $# < 3 ? $# : 3 ))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/release")
for b in "${builds[@]}"; do
  [ -x "$b/main/quorlix" ] || { echo "ramp: $b/main/quorlix is missing (make build)" >&2; exit 1; }
done
command -v perf >/dev/null || { echo "ramp: perf missing" >&2; exit 1; }
if ! perf record -q -e syscalls:sys_exit_connect -o /dev/null true 2>/dev/null; then
  echo "ramp: perf cannot record the connect trace point (perf_event_paranoid, tracefs)" >&2
  exit 1
fi
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt $(( conns + 64 )) ]; then
  echo "ramp: the hard open-files limit ($hard) is below $conns connections" >&2
  exit 1
fi
nginx_connections=$(( conns + 1024 ))
soft_before=$(ulimit -Sn)
ulimit -n "$hard"
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set

# One run of the command after the label under perf record; sets last (ms) and connects.
run_one() {
  local label=$1
  shift
  rm -f "$work/perf.data" "$work/run/result.json"
  if ! (cd "$work/run" && ulimit -Sn "$soft_before" && SILENT_GREETINGS=1 exec perf record -q \
      -e sched:sched_process_exec -e syscalls:sys_exit_connect -o "$work/perf.data" \
      perf stat -x, -e page-faults -o "$work/faults" "$@" </dev/null >"$work/out" 2>&1); then
    echo "ramp: $label failed: $(cat "$work/out")" >&2
    exit 1
  fi
  # The exec of the tool itself is the last exec (the two perf commands exec first).
  read -r last connects < <(perf script -i "$work/perf.data" -F time,event 2>/dev/null | awk '
    { t = $1; sub(":", "", t) }
    /sched_process_exec/ { start = t; n = 0; end = 0 }
    /sys_exit_connect/ { n++; end = t }
    END { printf "%.1f %d\n", (end - start) * 1000, n }')
  faults=$(awk -F, '$3 == "page-faults" { print $1 }' "$work/faults")
  # A run that did not connect them all within its time counts as that time (a bound).
  [ "$connects" -ge "$conns" ] || last=3000
}

declare -A lasts ratios
labels=()
for i in $(seq "$rounds"); do
  run_one wrk wrk -t "$threads" -c "$conns" -d 3s "$url"
  wrk_last=$last
  printf 'round %d %-28s last connect %7.1f ms, %d connects, %s faults\n' "$i" wrk "$last" \
    "$connects" "$faults"
  lasts[wrk]="${lasts[wrk]:-} $last"
  for b in "${builds[@]}"; do
    run_one "$b" "$b/main/quorlix" -log warn -cpu "$threads" -c "$conns" -d 3 \
      -config "$work/set.yml" -result-file "$work/run/result.json"
    printf 'round %d %-28s last connect %7.1f ms, %d connects, %s faults\n' "$i" \
      "$(basename "$(dirname "$b")")/$(basename "$b")" "$last" "$connects" "$faults"
    lasts[$b]="${lasts[$b]:-} $last"
    ratios[$b]="${ratios[$b]:-} $(awk -v a="$last" -v b="$wrk_last" 'BEGIN { print a / b }')"
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
smallest() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }
echo "summary, C=$conns T=$threads, $rounds rounds"
printf '%-36s median %7.1f ms, smallest %7.1f ms\n' wrk "$(median <<<"${lasts[wrk]}")" \
  "$(smallest <<<"${lasts[wrk]}")"
for b in "${builds[@]}"; do
  printf '%-36s median %7.1f ms, smallest %7.1f ms, median ratio to wrk %.2f\n' "$b" \
    "$(median <<<"${lasts[$b]}")" "$(smallest <<<"${lasts[$b]}")" "$(median <<<"${ratios[$b]}")"
done
