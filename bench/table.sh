#!/usr/bin/env bash
# The load comparison table: the quorlix program beside wrk, h2load and the C floor loops of
# bench/floor against nginx on 127.0.0.1, the tools and the server on cores of their own.
#
#   bench/table.sh [BUILD_DIR] [SECONDS] [ROUNDS] [CASE...]
#
# BUILD_DIR is a release build configured with -DQX_BENCH=ON (default build/bench-release)
# holding main/quorlix and bin/floor_uring, bin/floor_epoll. Every tool runs under
# `taskset -c $TOOL_CPUS` (0-1) with two threads (quorlix -cpu 2, wrk -t 2, h2load --h1 -t 2,
# the floors with 2 threads), nginx with one worker per core of $NGINX_CPUS (2-5, at most 4).
# In each of ROUNDS rounds (3) the tools of a case run one after another, D seconds (5) each,
# so that a change in the machine's load falls on all of them. CASE is one or more of
#   get50 get500   GET /hello at C=50 and C=500
#   tls1           GET /hello over TLS, a handshake per request (nginx keepalive_requests 1)
#   tls            GET /hello over TLS, kept alive, C=50
#   body16k        GET of a 16 KiB static file, C=50
#   rate1k rate10k GET /hello at -r 1000 and -r 10000 over 50 connections
# (all, unset). The CPU is the tool's user + system time (/usr/bin/time); the requests are
# those each tool counts. Printed: each run, then one table of requests per CPU-second (the
# rate cases as microseconds of CPU per request) with the ratios quorlix/peer of requests per
# CPU-second (above 1: quorlix spends less per request), the peak resident memory of quorlix
# and wrk at C=50 and C=500, and the machine's load average before and after.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench-release}" 2>/dev/null && pwd) || {
  echo "table: no build folder ${1:-$root/build/bench-release}" >&2
  exit 1
}
secs=${2:-5}
rounds=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(get50 get500 tls1 tls body16k rate1k rate10k)
tool_cpus=${TOOL_CPUS:-0-1}
export NGINX_CPUS=${NGINX_CPUS:-2-5}
threads=2
quorlix=$build/main/quorlix
for bin in "$quorlix" "$build/bin/floor_uring" "$build/bin/floor_epoll"; do
  if [ ! -x "$bin" ]; then
    echo "table: $bin is missing (configure $build with -DQX_BENCH=ON and build it)" >&2
    exit 1
  fi
done
command -v h2load >/dev/null || { echo "table: h2load missing (nghttp2-client)" >&2; exit 1; }
nginx_tls=1
nginx_connections=2048
source "$root/bench/nginx_env.sh"
start_nginx
mkdir -p "$work/run"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# Writes the request set of one GET of $1 to $work/set.yml, verification off for TLS.
write_set() {
  printf 'runner:\n  no_warm: true\n  skip_insecure_verify: true\nrequests:\n  - request:\n      method: GET\n      url: %s\n' \
    "$1" >"$work/set.yml"
}

# Runs one tool on the tool cores; sets req, cpu and rss (KiB). $1 is the tool (quorlix, wrk,
# h2load, uring, epoll); then URL, connections, rate (0: as fast as it goes).
run_tool() {
  local tool=$1 u=$2 c=$3 rate=$4 out errs=0
  local timed=(taskset -c "$tool_cpus" /usr/bin/time -f 'cpu %U %S rss %M')
  rm -f "$work/run/result.json"
  case $tool in
    quorlix)
      write_set "$u"
      local r=()
      [ "$rate" = 0 ] || r=(-r "$rate")
      out=$(cd "$work/run" && SILENT_GREETINGS=1 "${timed[@]}" "$quorlix" -log warn \
        -cpu "$threads" -c "$c" -d "$secs" "${r[@]}" -config "$work/set.yml" \
        -result-file "$work/run/result.json" </dev/null 2>&1) || errs=1
      req=$(sed -n 's/^ *"requests": \([0-9]*\).*/\1/p' "$work/run/result.json" 2>/dev/null || true)
      local e
      e=$(sed -n 's/^ *"num_errors": \([0-9]*\).*/\1/p' "$work/run/result.json" 2>/dev/null || true)
      [ "${e:-1}" = 0 ] || errs=1
      ;;
    wrk)
      out=$("${timed[@]}" wrk -t "$threads" -c "$c" -d "${secs}s" "$u" 2>&1) || errs=1
      req=$(sed -n 's/^ *\([0-9]*\) requests in .*/\1/p' <<<"$out")
      if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then errs=1; fi
      ;;
    h2load)
      local r=()
      [ "$rate" = 0 ] || r=(--rps "$(( rate / c ))")
      out=$("${timed[@]}" h2load --h1 -t "$threads" -c "$c" -D "$secs" "${r[@]}" "$u" 2>&1) ||
        errs=1
      req=$(sed -n 's/^requests: .* \([0-9]*\) succeeded, .*/\1/p' <<<"$out")
      grep -q '^requests: .* 0 failed, 0 errored' <<<"$out" || errs=1
      ;;
    uring | epoll)
      local r=()
      [ "$rate" = 0 ] || r=("$rate")
      out=$("${timed[@]}" "$build/bin/floor_$tool" "$u" "$c" "$threads" "$secs" "${r[@]}" 2>&1) ||
        errs=1
      req=$(sed -n 's/^requests=\([0-9]*\).*/\1/p' <<<"$out")
      grep -q ' errors=0' <<<"$out" || errs=1
      ;;
  esac
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  rss=$(awk '/^cpu /{print $5}' <<<"$out")
  if [ "$errs" != 0 ] || [ -z "$req" ] || [ "$req" = 0 ]; then
    echo "table: $tool $u failed or saw errors: $out" >&2
    exit 1
  fi
}

declare -A sum_req sum_cpu peak_rss
plain="http://127.0.0.1:$port"
# The program's first run in a folder makes its keystore: no measured run pays for it.
write_set "$plain/hello"
(cd "$work/run" && SILENT_GREETINGS=1 "$quorlix" -log warn -config "$work/set.yml" -l 1 -c 1 \
  </dev/null >/dev/null 2>&1) || true

# case -> "label|URL|connections|rate|tools"
declare -A settings_of=(
  [get50]="GET /hello, C=50|$plain/hello|50|0|quorlix wrk h2load uring epoll"
  [get500]="GET /hello, C=500|$plain/hello|500|0|quorlix wrk h2load uring epoll"
  [tls1]="TLS, a handshake per request, C=50|https://127.0.0.1:$tls_close_port/hello|50|0|quorlix wrk"
  [tls]="TLS keep-alive, C=50|https://127.0.0.1:$tls_port/hello|50|0|quorlix wrk h2load"
  [body16k]="16 KiB body, C=50|$plain/16k.bin|50|0|quorlix wrk h2load"
  [rate1k]="-r 1000 -c 50 (us of CPU per request)|$plain/hello|50|1000|quorlix h2load uring epoll"
  [rate10k]="-r 10000 -c 50 (us of CPU per request)|$plain/hello|50|10000|quorlix h2load uring epoll"
)
for k in "${cases[@]}"; do
  [ -n "${settings_of[$k]:-}" ] || { echo "table: unknown case $k" >&2; exit 2; }
done

for i in $(seq "$rounds"); do
  for k in "${cases[@]}"; do
    IFS='|' read -r label u c rate tools <<<"${settings_of[$k]}"
    for t in $tools; do
      run_tool "$t" "$u" "$c" "$rate"
      printf 'round %d %-8s %-8s %8d requests, cpu %6.2f s, %9.0f per CPU-second, rss %6d KiB\n' \
        "$i" "$k" "$t" "$req" "$cpu" "$(awk -v r="$req" -v c="$cpu" 'BEGIN{print r/c}')" "$rss"
      sum_req[$k.$t]=$(( ${sum_req[$k.$t]:-0} + req ))
      sum_cpu[$k.$t]=$(awk -v a="${sum_cpu[$k.$t]:-0}" -v b="$cpu" 'BEGIN{print a+b}')
      [ "$rss" -gt "${peak_rss[$k.$t]:-0}" ] && peak_rss[$k.$t]=$rss
    done
  done
done

load_after=$(cut -d' ' -f1-3 /proc/loadavg)
echo
printf 'Requests per CPU-second (rate cases: us of CPU per request); tools on cores %s, nginx on %s;\n' \
  "$tool_cpus" "$NGINX_CPUS"
printf '%d alternated rounds of %s s; load average %s before, %s after (%s cores).\n\n' \
  "$rounds" "$secs" "$load_before" "$load_after" "$(nproc --all)"
echo '| case | quorlix | wrk | h2load | io_uring floor | epoll floor | quorlix / wrk | quorlix / h2load | quorlix / io_uring floor | quorlix / epoll floor |'
echo '|---|---|---|---|---|---|---|---|---|---|'
for k in "${cases[@]}"; do
  IFS='|' read -r label _ _ rate _ <<<"${settings_of[$k]}"
  row="| $label"
  declare -A per=()
  for t in quorlix wrk h2load uring epoll; do
    if [ -n "${sum_req[$k.$t]:-}" ]; then
      per[$t]=$(awk -v r="${sum_req[$k.$t]}" -v c="${sum_cpu[$k.$t]}" 'BEGIN{print r/c}')
      if [ "$rate" = 0 ]; then
        row+=" | $(awk -v v="${per[$t]}" 'BEGIN{printf "%.1fk", v/1000}')"
      else
        row+=" | $(awk -v v="${per[$t]}" 'BEGIN{printf "%.1f", 1e6/v}')"
      fi
    else
      row+=" | —"
    fi
  done
  for t in wrk h2load uring epoll; do
    if [ -n "${per[$t]:-}" ]; then
      row+=" | $(awk -v a="${per[quorlix]}" -v b="${per[$t]}" 'BEGIN{printf "%.2f", a/b}')"
    else
      row+=" | —"
    fi
  done
  echo "$row |"
  unset per
done
echo
for k in get50 get500; do
  [ -n "${peak_rss[$k.quorlix]:-}" ] || continue
  printf 'peak resident memory, %s: quorlix %.1f MiB, wrk %.1f MiB\n' "$k" \
    "$(awk -v v="${peak_rss[$k.quorlix]}" 'BEGIN{print v/1024}')" \
    "$(awk -v v="${peak_rss[$k.wrk]}" 'BEGIN{print v/1024}')"
done
