#!/usr/bin/env bash
# What a rate-limited run costs the quorlix program in CPU, against nginx on 127.0.0.1:
# GET /hello from a YAML request set at `-r 1000 -c 50 -d D`, with the default number of
# processor threads (one per processor of the machine), with `-cpu 2` and, for scale, with
# `-cpu 1` (all the work on one thread), and an idle run at `-r 1 -c 50 -d D`.
#
#   bench/rate_cost.sh [SECONDS] [ROUNDS] [BUILD_DIR...]
#
# Each BUILD_DIR is a release build holding main/quorlix (default build/release); given
# several, their runs alternate in every round, so that a before and an after are measured
# on the same machine at the same time. D seconds (10), ROUNDS rounds (1). Printed for each
# run: requests, wall and CPU seconds (user + system, /usr/bin/time, of the program alone),
# the CPU per request in microseconds, the context switches, migrations between cores and
# system calls per request (perf stat, when perf can count them; the system calls where it
# may also trace) and, for the idle run, the CPU used as a percentage of one core. A short run
# before the measured ones makes the folder's keystore, so that no measured run pays for it.
#
# Beside them, in every round, the floor: the minimal C loops of bench/floor at the same rate
# over the same 50 connections on one thread (floor_uring and floor_epoll, when the first
# BUILD_DIR was configured with -DQX_BENCH=ON), which show what the kernel alone costs for
# the same requests and wake-ups; and h2load (when installed) at the same rate over the same 50
# connections on one thread, the peer the program's CPU and context switches per request are
# compared with.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-10}
rounds=${2:-1}
shift $(( $# < 2 ? $# : 2 ))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/release")
for b in "${builds[@]}"; do
  if [ ! -x "$b/main/quorlix" ]; then
    echo "rate_cost: $b/main/quorlix is missing (make build)" >&2
    exit 1
  fi
done
perf_ok=0
events=context-switches,cpu-migrations
if command -v perf >/dev/null && perf stat -x, -e "$events" true >/dev/null 2>&1; then
  perf_ok=1
  # The system calls are counted at their trace point, which needs the right to trace.
  if perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
    events+=,raw_syscalls:sys_enter
  fi
fi
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set

# Runs the command after the label, prints its line; the requests are the result file's, the
# floor's "requests=N" or h2load's "requests: ... N succeeded, ...".
measure() {
  local label=$1
  shift
  local out req cpu wall cs=- migrations=- syscalls=-
  rm -f "$work/run/result.json" "$work/perf.txt"
  # /usr/bin/time inside perf stat, so that the CPU counted is the program's alone: perf's
  # own start and bookkeeping take a tenth of a second or more.
  local cmd=(/usr/bin/time -f 'cpu %U %S %e' "$@")
  if [ "$perf_ok" = 1 ]; then
    cmd=(perf stat -x, -o "$work/perf.txt" -e "$events" "${cmd[@]}")
  fi
  out=$(cd "$work/run" && SILENT_GREETINGS=1 "${cmd[@]}" </dev/null 2>&1) || {
    echo "rate_cost: $label failed: $out" >&2
    exit 1
  }
  if [ -f "$work/run/result.json" ]; then
    req=$(sed -n 's/^ *"requests": \([0-9]*\).*/\1/p' "$work/run/result.json")
  else
    req=$(sed -n 's/^requests=\([0-9]*\).*/\1/p; s/^requests: .* \([0-9]*\) succeeded, .*/\1/p' \
      <<<"$out")
  fi
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  wall=$(awk '/^cpu /{print $4}' <<<"$out")
  if [ "$perf_ok" = 1 ]; then
    cs=$(awk -F, '/context-switches/{print $1}' "$work/perf.txt")
    migrations=$(awk -F, '/cpu-migrations/{print $1}' "$work/perf.txt")
    syscalls=$(awk -F, '/raw_syscalls:sys_enter/{print $1}' "$work/perf.txt")
    [ -n "$syscalls" ] || syscalls=-
  fi
  awk -v l="$label" -v r="$req" -v c="$cpu" -v w="$wall" -v s="$cs" -v m="$migrations" \
    -v y="$syscalls" 'function per(n, what, digits) {
      if (n == "-") printf "%s -, ", what
      else printf "%." digits "f %s/request, ", (r > 0 ? n / r : 0), what
    }
    BEGIN {
    printf "%s %6d requests, wall %.2f s, cpu %.3f s: %.1f us/request, ", l, r, w, c,
           (r > 0 ? 1e6 * c / r : 0)
    per(s, "context switches", 2)
    per(m, "migrations", 3)
    per(y, "system calls", 2)
    printf "%.2f %% of a core\n", 100 * c / w
  }'
}

# One run of build $1, labelled $2, with the remaining arguments.
run_one() {
  local build=$1 label=$2
  shift 2
  measure "$(printf '%s %-6s' "$build" "$label")" "$build/main/quorlix" -log warn \
    -config "$work/set.yml" -d "$secs" -result-file "$work/run/result.json" "$@"
}

floors=()
for f in floor_uring floor_epoll; do
  [ -x "${builds[0]}/bin/$f" ] && floors+=("${builds[0]}/bin/$f")
done
(cd "$work/run" && SILENT_GREETINGS=1 "${builds[0]}/main/quorlix" -log warn -config "$work/set.yml" \
  -d 1 -r 1 -c 1 </dev/null >/dev/null 2>&1) || true

for i in $(seq "$rounds"); do
  for b in "${builds[@]}"; do
    run_one "$b" default -r 1000 -c 50
    run_one "$b" cpu2 -r 1000 -c 50 -cpu 2
    run_one "$b" cpu1 -r 1000 -c 50 -cpu 1
    run_one "$b" idle -r 1 -c 50
  done
  for f in "${floors[@]}"; do
    measure "$f" "$f" "$url" 50 1 "$secs" 1000
  done
  if command -v h2load >/dev/null; then
    # --rps is per connection: 20 each over 50 is the 1,000 per second of the runs above.
    measure h2load h2load --h1 -t 1 -c 50 -D "$secs" --rps 20 "$url"
  fi
done
