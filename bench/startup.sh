#!/usr/bin/env bash
# The program's start-up beside h2load's: the wall time of a one-request run against nginx on
# 127.0.0.1, from the exec to the end of the process.
#
#   bench/startup.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a release build holding main/quorlix (default build/release; `make build`).
# RUNS (31) alternations of `quorlix -l 1 -config set.yml` (a YAML request set of one GET
# /hello) and `h2load --h1 -n 1 -c 1` of the same URL. The program runs in one folder
# throughout, after a first run there that is not counted (it makes the data directory, as a
# user's first run does). Prints the median, lowest and highest wall time of each in ms and
# the ratio of the medians, ours/h2load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
runs=${2:-31}
quorlix=$(cd "$build" 2>/dev/null && pwd)/main/quorlix
if [ ! -x "$quorlix" ]; then
  echo "startup: $quorlix is missing (make build)" >&2
  exit 1
fi
command -v h2load >/dev/null || { echo "startup: h2load missing (nghttp2-client)" >&2; exit 1; }
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set

# Runs its arguments once with no output and prints the wall time in ms; ends the script when
# the command fails.
wall_ms() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" </dev/null >/dev/null 2>&1 || { echo "startup: $1 failed" >&2; exit 1; }
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) * 1000 }'
}
ours() { (cd "$work/run" && SILENT_GREETINGS=1 exec "$quorlix" -log warn -l 1 -config "$work/set.yml"); }
peer() { h2load --h1 -n 1 -c 1 "$url"; }

wall_ms ours >/dev/null
ours_ms=() peer_ms=()
for _ in $(seq "$runs"); do
  ours_ms+=("$(wall_ms ours)")
  peer_ms+=("$(wall_ms peer)")
done

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f %.2f %.2f", v[int((NR + 1) / 2)], v[1], v[NR] }'; }
read -r om olo ohi <<<"$(stats "${ours_ms[@]}")"
read -r pm plo phi <<<"$(stats "${peer_ms[@]}")"
echo "one-request run, $runs alternations (ms: median, lowest, highest)"
echo "ours:   $om $olo $ohi"
echo "h2load: $pm $plo $phi"
awk -v a="$om" -v b="$pm" 'BEGIN { printf "ratio %.2f\n", a / b }'
