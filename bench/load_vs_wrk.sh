#!/usr/bin/env bash
# Compares whole load runs (startLoader, statistics and latency samples on) with wrk against
# nginx on 127.0.0.1.
#
#   bench/load_vs_wrk.sh [BUILD_DIR] [CASE] [CONNECTIONS] [SECONDS] [THREADS]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench-release) holding
# bin/quorlix_load. CASE:
#   get     GET /hello
#   assert  GET /json with a three-clause assertion (status, a number range, a regexp on a
#           text field); wrk sends the same GET
#   post    POST /post with a JSON body templated from a sequence and a uuid variable; wrk
#           posts a fixed body of the same shape
#   memory  resident memory at the end of runs of 100000 and 1000000 requests (N = 10000)
#   rate    -r 20000 for SECONDS (default 10): requests per second held and CPU used
# For get, assert and post the driver and wrk run alternately, three times each, with T
# threads (2) and C connections (50) for D seconds (5). Printed for both: requests/s and
# requests per CPU-second of the load tool (user+sys from /usr/bin/time); last the ratios
# ours/wrk as "ratio rps=X cpu=Y".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-release}
case=${2:-get}
conns=${3:-50}
secs=${4:-5}
threads=${5:-2}
runs=3
driver=$build/bin/quorlix_load
if [ ! -x "$driver" ]; then
  echo "load_vs_wrk: $driver is missing (configure $build with -DQX_BENCH=ON and build it)" >&2
  exit 1
fi
source "$root/bench/nginx_env.sh"
start_nginx
base="http://127.0.0.1:$port"

# Runs the driver under /usr/bin/time; sets req, wall, cpu, rss.
run_ours() {
  local out
  out=$(/usr/bin/time -f 'cpu %U %S' "$driver" "$base" "$@" 2>&1)
  req=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  local errs failed
  errs=$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$out")
  failed=$(sed -n 's/.* failed=\([0-9]*\).*/\1/p' <<<"$out")
  wall=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  rss=$(sed -n 's/.* rss_kb=\([0-9]*\).*/\1/p' <<<"$out")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  if [ -z "$req" ] || [ "$errs" != 0 ] || [ "$failed" != 0 ]; then
    echo "load_vs_wrk: load driver failed: $out" >&2
    exit 1
  fi
}

case $case in
  memory)
    for total in 100000 1000000; do
      run_ours get "$conns" "$threads" 600 "$total"
      printf 'memory: %s requests in %s s, resident %s KiB\n' "$req" "$wall" "$rss"
      if [ "$total" = 100000 ]; then small=$rss; else large=$rss; fi
    done
    awk -v s="$small" -v l="$large" 'BEGIN { printf "ratio rss=%.3f\n", l / s }'
    exit 0
    ;;
  rate)
    [ "$secs" = 5 ] && secs=10
    run_ours get "$conns" "$threads" "$secs" -1 20000
    awk -v r="$req" -v w="$wall" -v c="$cpu" -v s="$secs" 'BEGIN {
      printf "rate: %d requests in %.3f s: %.0f requests/s (%.2f %% of 20000), cpu %.2f s (%.2f cores)\n",
             r, w, r / s, 100 * r / s / 20000, c, c / w
    }'
    exit 0
    ;;
  get) path=/hello; wrk_args=() ;;
  assert) path=/json; wrk_args=() ;;
  post)
    path=/post
    cat > "$work/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"id":1,"uid":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","kind":"bench"}'
wrk.headers["Content-Type"] = "application/json"
LUA
    wrk_args=(-s "$work/post.lua")
    ;;
  *) echo "load_vs_wrk: unknown case $case" >&2; exit 2 ;;
esac

ours_req=0; ours_wall=0; ours_cpu=0
wrk_req=0; wrk_wall=0; wrk_cpu=0
for i in $(seq $runs); do
  run_ours "$case" "$conns" "$threads" "$secs"
  printf 'run %d ours: %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  ours_req=$((ours_req + req)); ours_wall=$(awk -v a="$ours_wall" -v b="$wall" 'BEGIN{print a+b}')
  ours_cpu=$(awk -v a="$ours_cpu" -v b="$cpu" 'BEGIN{print a+b}')

  wrk_once "${wrk_args[@]}" "$base$path"
  printf 'run %d wrk:  %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  wrk_req=$((wrk_req + req)); wrk_wall=$(awk -v a="$wrk_wall" -v b="$wall" 'BEGIN{print a+b}')
  wrk_cpu=$(awk -v a="$wrk_cpu" -v b="$cpu" 'BEGIN{print a+b}')
done

print_comparison "case $case"
