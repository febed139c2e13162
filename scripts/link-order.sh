#!/usr/bin/env bash
# Writes main/quorlix.order, the order in which the release link lays out the program's code:
# every function of the program that a load run executes (start-up, the run on each netpoller
# backend, the report and the end), busiest first. Laid out together they fill a few adjacent
# pages instead of touching pages all over the program, and the kernel, which maps a whole
# neighbourhood of pages around every page first touched, maps fewer of them.
#
#   scripts/link-order.sh [BUILD_DIR]
#
# BUILD_DIR is a release build holding main/quorlix (default build/release). The runs go
# against nginx on 127.0.0.1 (bench/nginx_env.sh). Under valgrind's callgrind, which sees
# every function run, on the epoll backend (callgrind cannot run the io_uring one): a first
# run in a fresh folder (it makes the data directory and the keystore), then a short load run.
# Then a load run on io_uring sampled by perf adds that backend's busy functions, and the
# backend's own object (poller_uring.cpp) all of its functions: sampling misses those that run
# once a start or a connection, and io_uring is the backend a run picks by default. The list
# names symbols, so it outlives most changes: a
# function it does not name (new, renamed) is laid out after the listed ones, and a name no
# longer in the program is ignored. Run it again after larger changes and commit the result.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
quorlix=$(cd "$build" 2>/dev/null && pwd)/main/quorlix
out=$root/main/quorlix.order
if [ ! -x "$quorlix" ]; then
  echo "link-order: $quorlix is missing (make build)" >&2
  exit 1
fi
uring_object=$(find "$build" -name poller_uring.cpp.o -path '*/CMakeFiles/*' | head -n 1)
if [ -z "$uring_object" ]; then
  echo "link-order: the io_uring backend's object poller_uring.cpp.o is missing in $build" >&2
  exit 1
fi
for tool in valgrind perf nm; do
  command -v "$tool" >/dev/null || { echo "link-order: $tool missing" >&2; exit 1; }
done
threads=2
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set

# One run of the program under callgrind with the arguments given; its profile is left in
# $work/cg.<n>.
runs=0
profile() {
  runs=$((runs + 1))
  (cd "$work/run" && SILENT_GREETINGS=1 exec valgrind -q --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/cg.$runs" "$quorlix" -log warn -config "$work/set.yml" \
    -result-file "$work/run/result.json" "$@" </dev/null >"$work/out" 2>&1) ||
    { echo "link-order: the run $* failed: $(cat "$work/out")" >&2; exit 1; }
}
QX_NETPOLLER=epoll profile -l 1
QX_NETPOLLER=epoll profile -cpu "$threads" -c 50 -d 2
(cd "$work/run" && SILENT_GREETINGS=1 QX_NETPOLLER=io_uring exec perf record -q -e cpu-clock \
  -F 20000 -o "$work/perf.data" "$quorlix" -log warn -config "$work/set.yml" -cpu "$threads" \
  -c 50 -d 2 -result-file "$work/run/result.json" </dev/null >"$work/out" 2>&1) ||
  { echo "link-order: the io_uring run failed: $(cat "$work/out")" >&2; exit 1; }

# The functions of the program's own object in one callgrind profile with their instruction
# counts, busiest first. A profile names each object and function once ("ob=(3) /path",
# "fn=(7) name", also in the "cob=" and "cfn=" of a call) and by number after that; cost lines
# ("<line> <count>") follow the function they belong to, and the line after a "calls=" (the
# call's inclusive cost) belongs to no one. A function that recursed is also named per level
# ("name'2"): those count as the function itself.
functions_of() {
  awk -v exe="$quorlix" -v quote="'" '
    /^c?ob=/ {
      call = ($0 ~ /^cob=/)
      v = substr($0, call ? 5 : 4)
      if (match(v, /^\([0-9]+\) /)) { id = substr(v, 1, RLENGTH - 1); obs[id] = substr(v, RLENGTH + 1); v = obs[id] }
      else if (v ~ /^\([0-9]+\)$/) v = obs[v]
      if (!call) ob = v
      next
    }
    /^c?fn=/ {
      call = ($0 ~ /^cfn=/)
      v = substr($0, call ? 5 : 4)
      if (match(v, /^\([0-9]+\) /)) { id = substr(v, 1, RLENGTH - 1); fns[id] = substr(v, RLENGTH + 1); v = fns[id] }
      else if (v ~ /^\([0-9]+\)$/) v = fns[v]
      if (!call) { fn = v; sub(quote "[0-9]+$", "", fn); own = (ob == exe) }
      next
    }
    /^calls=/ { skip = 1; next }
    /^[0-9+*-]/ {
      if (skip) { skip = 0; next }
      if (own) cost[fn] += $2
      next
    }
    END { for (f in cost) if (cost[f] > 0 && f !~ /^0x/) printf "%d %s\n", cost[f], f }
  ' "$1" | sort -k1,1nr -k2,2 | awk '{ print $2 }'
}

# The load run's functions first: those callgrind saw, then those only sampled on io_uring
# and the rest of that backend's own (its cold splits aside); last what only the first run in
# a fresh folder executes (making the keystore: the key derivation and the cipher), so that
# every later start leaves those pages alone. Kept are symbol names only: not the tools'
# stand-ins for code without one ("(below main)", an address).
{
  functions_of "$work/cg.2"
  perf report -i "$work/perf.data" --no-children --sort sym --no-demangle -q \
    --dsos "$(basename "$quorlix")" 2>/dev/null | awk '$2 == "[.]" { print $3 }'
  nm --defined-only "$uring_object" | awk '$2 ~ /^[tTwW]$/ && $3 !~ /\.cold$/ { print $3 }'
  functions_of "$work/cg.1"
} | awk '$0 !~ /^0x|[ ()]/ && !seen[$0]++' >"$out.new"
[ -s "$out.new" ] || { echo "link-order: no function of the program was profiled" >&2; exit 1; }
mv "$out.new" "$out"
echo "link-order: $(wc -l <"$out") functions in $out"
