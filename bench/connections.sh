#!/usr/bin/env bash
# How the quorlix program holds many connections, beside wrk: GET /hello from a YAML request
# set against nginx on 127.0.0.1 at C=50, 500, 5,000 and 15,000 connections.
#
#   bench/connections.sh [BUILD_DIR] [SECONDS] [THREADS] [ROUNDS] [CONNECTIONS...]
#
# BUILD_DIR is a release build holding main/quorlix (default build/release; `make build`).
# D seconds (5), T threads (2: wrk -t T, quorlix -cpu T), ROUNDS alternations of quorlix and
# wrk at each C (2). wrk is started with its open-files limit raised to the hard limit; the
# program is started with the limit as it is, and raises its own. Printed for each run:
# requests, errors, wall and CPU seconds, peak resident memory (/usr/bin/time %M) and the
# ramp, the time from the start until all C connections are established (counted with ss
# every 20 ms); then for each C and tool the requests/s, requests per CPU-second, the peak RSS
# and the median ramp; last the memory per connection of each tool as
# (RSS at 5,000 - RSS at 500) / 4,500 and the ratios ours/wrk.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
secs=${2:-5}
threads=${3:-2}
rounds=${4:-2}
shift $(( $# < 4 ? $# : 4 ))
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(50 500 5000 15000)
quorlix=$(cd "$build" 2>/dev/null && pwd)/main/quorlix
if [ ! -x "$quorlix" ]; then
  echo "connections: $quorlix is missing (make build)" >&2
  exit 1
fi
command -v ss >/dev/null || { echo "connections: ss missing (iproute2)" >&2; exit 1; }
max=0
for c in "${levels[@]}"; do [ "$c" -gt "$max" ] && max=$c; done
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt $(( max + 64 )) ]; then
  echo "connections: the hard open-files limit ($hard) is below $max connections" >&2
  exit 1
fi
# nginx accepts unevenly across its workers: each may have to hold all of them.
nginx_connections=$(( max + 1024 ))
soft_before=$(ulimit -Sn)
ulimit -n "$hard"  # for nginx and wrk; the program is started with the soft limit it had
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set

# Counts, every 20 ms until $1 connections to nginx are established or the process $2 ends,
# and prints the seconds since $3 (a date +%s.%N) at which that many first were, or "-".
watch_ramp() {
  local want=$1 pid=$2 t0=$3 n
  while kill -0 "$pid" 2>/dev/null; do
    n=$(ss -Htn state established "( dport = :$port )" | wc -l)
    if [ "$n" -ge "$want" ]; then
      awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f\n", b - a }'
      return
    fi
    sleep 0.02
  done
  echo "-"
}

# One run of quorlix or wrk at $conns connections: sets req, errs, wall, cpu, rss (KiB), ramp.
run_one() {
  local tool=$1 out t0 pid
  rm -f "$work/run/result.json" "$work/out"
  t0=$(date +%s.%N)
  if [ "$tool" = quorlix ]; then
    (cd "$work/run" && ulimit -Sn "$soft_before" && SILENT_GREETINGS=1 exec /usr/bin/time \
      -f 'cpu %U %S rss %M' "$quorlix" -log warn -cpu "$threads" -c "$conns" -d "$secs" \
      -config "$work/set.yml" -result-file "$work/run/result.json" </dev/null >"$work/out" 2>&1) &
  else
    (exec /usr/bin/time -f 'cpu %U %S rss %M' wrk -t "$threads" -c "$conns" -d "${secs}s" \
      "$url" >"$work/out" 2>&1) &
  fi
  pid=$!
  ramp=$(watch_ramp "$conns" "$pid" "$t0")
  wait "$pid" || { echo "connections: $tool failed at C=$conns: $(cat "$work/out")" >&2; exit 1; }
  out=$(cat "$work/out")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  rss=$(awk '/^cpu /{print $5}' <<<"$out")
  if [ "$tool" = quorlix ]; then
    req=$(sed -n 's/^ *"requests": \([0-9]*\).*/\1/p' "$work/run/result.json")
    wall=$(sed -n 's/^ *"duration_s": \([0-9.e+-]*\).*/\1/p' "$work/run/result.json")
    errs=$(sed -n 's/^ *"num_errors": \([0-9]*\).*/\1/p' "$work/run/result.json")
  else
    req=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' <<<"$out")
    wall=$(sed -n 's/^ *[0-9]* requests in \([0-9.]*\)\([a-z]*\),.*/\1 \2/p' <<<"$out" |
           awk '{v=$1; if ($2=="ms") v/=1000; if ($2=="m") v*=60; print v}')
    errs=$(awk '/Socket errors/ { gsub(",", ""); print $4 + $6 + $8 + $10 }
                /Non-2xx/ { print $NF }' <<<"$out" | awk '{ s += $1 } END { print s + 0 }')
  fi
  if [ -z "$req" ] || [ -z "$wall" ]; then
    echo "connections: $tool printed no count at C=$conns: $out" >&2
    exit 1
  fi
}

declare -A sum_req sum_wall sum_cpu peak ramps errors
for conns in "${levels[@]}"; do
  for i in $(seq "$rounds"); do
    for tool in quorlix wrk; do
      run_one "$tool"
      printf 'C=%-6s run %d %-8s %9s requests %s errors in %s s, cpu %s s, peak rss %s KiB, ramp %s s\n' \
        "$conns" "$i" "$tool" "$req" "$errs" "$wall" "$cpu" "$rss" "$ramp"
      k="$tool/$conns"
      sum_req[$k]=$(( ${sum_req[$k]:-0} + req ))
      sum_wall[$k]=$(awk -v a="${sum_wall[$k]:-0}" -v b="$wall" 'BEGIN { print a + b }')
      sum_cpu[$k]=$(awk -v a="${sum_cpu[$k]:-0}" -v b="$cpu" 'BEGIN { print a + b }')
      [ "$rss" -gt "${peak[$k]:-0}" ] && peak[$k]=$rss
      ramps[$k]="${ramps[$k]:-} $ramp"
      errors[$k]=$(( ${errors[$k]:-0} + errs ))
    done
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "summary, T=$threads D=$secs s, $rounds rounds (soft open-files limit at start: $soft_before)"
for conns in "${levels[@]}"; do
  for tool in quorlix wrk; do
    k="$tool/$conns"
    awk -v t="$tool" -v c="$conns" -v r="${sum_req[$k]}" -v w="${sum_wall[$k]}" \
        -v u="${sum_cpu[$k]}" -v m="${peak[$k]}" -v e="${errors[$k]}" \
        -v ramp="$(median <<<"${ramps[$k]}")" 'BEGIN {
      printf "C=%-6s %-8s %9.0f requests/s %9.0f per CPU-second, peak rss %6.1f MiB, ramp %s s, %d errors\n",
        c, t, r / w, r / u, m / 1024, ramp, e
    }'
  done
  awk -v a="${sum_req[quorlix/$conns]}" -v aw="${sum_wall[quorlix/$conns]}" \
      -v ac="${sum_cpu[quorlix/$conns]}" -v b="${sum_req[wrk/$conns]}" \
      -v bw="${sum_wall[wrk/$conns]}" -v bc="${sum_cpu[wrk/$conns]}" -v c="$conns" 'BEGIN {
    printf "C=%-6s ratio rps=%.2f cpu=%.2f\n", c, (a / aw) / (b / bw), (a / ac) / (b / bc)
  }'
done
if [ -n "${peak[quorlix/500]:-}" ] && [ -n "${peak[quorlix/5000]:-}" ]; then
  for tool in quorlix wrk; do
    awk -v t="$tool" -v lo="${peak[$tool/500]}" -v hi="${peak[$tool/5000]}" 'BEGIN {
      printf "memory per connection %-8s %.1f KiB ((RSS at 5000 - RSS at 500) / 4500)\n", t, (hi - lo) / 4500
    }'
  done
fi
