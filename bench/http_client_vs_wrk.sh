#!/usr/bin/env bash
# Compares our HTTP client with wrk on keep-alive GETs against nginx on 127.0.0.1.
#
#   bench/http_client_vs_wrk.sh [BUILD_DIR] [THREADS] [CONNECTIONS] [SECONDS] [PATH]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench) holding
# bin/http_client_load. PATH is /hello (a 'hello world' answer) or /16k.bin (a 16 KiB static
# file), served by nginx as bench/nginx_env.sh sets it up. The load driver and wrk run alternately,
# three times each, with T threads and C connections for D seconds. Printed for both:
# requests/s and requests per CPU-second of the load tool (user+sys from /usr/bin/time), and
# last the ratios ours/wrk as "ratio rps=X cpu=Y".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
threads=${2:-2}
conns=${3:-50}
secs=${4:-5}
path=${5:-/hello}
runs=3
driver=$build/bin/http_client_load
if [ ! -x "$driver" ]; then
  echo "http_client_vs_wrk: $driver is missing (configure $build with -DQX_BENCH=ON and build it)" >&2
  exit 1
fi
source "$root/bench/nginx_env.sh"
start_nginx
url="http://127.0.0.1:$port$path"

ours_req=0; ours_wall=0; ours_cpu=0
wrk_req=0; wrk_wall=0; wrk_cpu=0
for i in $(seq $runs); do
  out=$(/usr/bin/time -f 'cpu %U %S' "$driver" "$url" "$conns" "$threads" "$secs" 2>&1)
  req=$(sed -n 's/.*requests=\([0-9]*\).*/\1/p' <<<"$out")
  errs=$(sed -n 's/.* errors=\([0-9]*\).*/\1/p' <<<"$out")
  wall=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  if [ -z "$req" ] || [ "$errs" != 0 ]; then echo "http_client_vs_wrk: load driver failed: $out" >&2; exit 1; fi
  printf 'run %d ours: %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  ours_req=$((ours_req + req)); ours_wall=$(awk -v a="$ours_wall" -v b="$wall" 'BEGIN{print a+b}')
  ours_cpu=$(awk -v a="$ours_cpu" -v b="$cpu" 'BEGIN{print a+b}')

  wrk_once "$url"
  printf 'run %d wrk:  %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
  wrk_req=$((wrk_req + req)); wrk_wall=$(awk -v a="$wrk_wall" -v b="$wall" 'BEGIN{print a+b}')
  wrk_cpu=$(awk -v a="$wrk_cpu" -v b="$cpu" 'BEGIN{print a+b}')
done

print_comparison "GET $path"
