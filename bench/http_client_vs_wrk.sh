#!/usr/bin/env bash
# Compares our HTTP client with wrk and with the machine's floor on keep-alive GETs against
# nginx on 127.0.0.1.
#
#   bench/http_client_vs_wrk.sh [BUILD_DIR] [THREADS] [CONNECTIONS] [SECONDS] [PATH]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench-release) holding
# bin/http_client_load and the floor probes bin/floor_epoll and bin/floor_uring (bench/floor:
# minimal C loops, the least a client can cost here). PATH is /hello (a 'hello world' answer)
# or /16k.bin (a 16 KiB static file), served by nginx as bench/nginx_env.sh sets it up. Our
# load driver, wrk and the two probes run alternately, three times each, with T threads and C
# connections for D seconds. Printed for each: requests/s and requests per CPU-second of the
# tool (user+sys from /usr/bin/time); then the ratios ours/wrk as "ratio rps=X cpu=Y" and
# ours/floor as "floor epoll rps=X cpu=Y" and "floor io_uring rps=X cpu=Y".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench-release}
threads=${2:-2}
conns=${3:-50}
secs=${4:-5}
path=${5:-/hello}
runs=3
driver=$build/bin/http_client_load
for bin in "$driver" "$build/bin/floor_epoll" "$build/bin/floor_uring"; do
  if [ ! -x "$bin" ]; then
    echo "http_client_vs_wrk: $bin is missing (configure $build with -DQX_BENCH=ON and build it)" >&2
    exit 1
  fi
done
source "$root/bench/nginx_env.sh"
start_nginx
url="http://127.0.0.1:$port$path"

# One run of a driver that prints "requests=N errors=E seconds=S": sets $req, $wall, $cpu.
driver_once() {
  local out errs
  out=$(/usr/bin/time -f 'cpu %U %S' "$1" "$url" "$conns" "$threads" "$secs" 2>&1)
  req=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  errs=$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$out")
  wall=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  if [ -z "$req" ] || [ "$errs" != 0 ]; then echo "http_client_vs_wrk: $1 failed: $out" >&2; exit 1; fi
}
sum() { awk -v a="$1" -v b="$2" 'BEGIN{print a+b}'; }

ours_req=0; ours_wall=0; ours_cpu=0
wrk_req=0; wrk_wall=0; wrk_cpu=0
fe_req=0; fe_wall=0; fe_cpu=0
fu_req=0; fu_wall=0; fu_cpu=0
for i in $(seq $runs); do
  driver_once "$driver"
  printf 'run %d ours:           %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  ours_req=$((ours_req + req)); ours_wall=$(sum "$ours_wall" "$wall"); ours_cpu=$(sum "$ours_cpu" "$cpu")

  wrk_once "$url"
  printf 'run %d wrk:            %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  wrk_req=$((wrk_req + req)); wrk_wall=$(sum "$wrk_wall" "$wall"); wrk_cpu=$(sum "$wrk_cpu" "$cpu")

  driver_once "$build/bin/floor_epoll"
  printf 'run %d floor epoll:    %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  fe_req=$((fe_req + req)); fe_wall=$(sum "$fe_wall" "$wall"); fe_cpu=$(sum "$fe_cpu" "$cpu")

  driver_once "$build/bin/floor_uring"
  printf 'run %d floor io_uring: %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  fu_req=$((fu_req + req)); fu_wall=$(sum "$fu_wall" "$wall"); fu_cpu=$(sum "$fu_cpu" "$cpu")
done

print_comparison "GET $path"
awk -v or="$ours_req" -v ow="$ours_wall" -v oc="$ours_cpu" \
    -v er="$fe_req" -v ew="$fe_wall" -v ec="$fe_cpu" \
    -v ur="$fu_req" -v uw="$fu_wall" -v uc="$fu_cpu" 'BEGIN {
  ors = or / ow; ocs = or / oc
  printf "floor epoll:    %.0f requests/s, %.0f requests per CPU-second\n", er / ew, er / ec
  printf "floor io_uring: %.0f requests/s, %.0f requests per CPU-second\n", ur / uw, ur / uc
  printf "floor epoll rps=%.2f cpu=%.2f\n", ors / (er / ew), ocs / (er / ec)
  printf "floor io_uring rps=%.2f cpu=%.2f\n", ors / (ur / uw), ocs / (ur / uc)
}'
