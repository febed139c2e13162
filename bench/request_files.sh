#!/usr/bin/env bash
# What loading a large request file costs the quorlix program: CPU seconds and peak memory of
# a run that reads a file of N items and then sends one request (`-l 1`) to nginx on
# 127.0.0.1, for a YAML request set and for a DSL request file.
#
#   bench/request_files.sh [ITEMS] [BUILD_DIR...]
#
# ITEMS (100000) requests in each file, every one with a header and an assertion:
#   yaml   `requests:` entries of a method, a URL, one header and an `equals` of the status
#   paths  "GET URL" lines with "# assert: {...}, request: {headers: [...]}" below (the
#          assertion as conditions on paths of the response)
#   tuple  the same with "# assert: (200, {count: >= 1})" (a status and a pattern of the JSON
#          answer of /json)
# Each BUILD_DIR is a release build holding main/quorlix (default build/release; `make
# build`); given several, their runs alternate, so that a before and an after are measured on
# the same machine at the same time. Printed for each file and build: user + system CPU
# seconds and the peak resident memory in MB (/usr/bin/time), and the bytes per item; with
# two builds, the ratios of the second to the first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
items=${1:-100000}
shift $(( $# < 1 ? $# : 1 ))
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=("$root/build/release")
for b in "${builds[@]}"; do
  if [ ! -x "$b/main/quorlix" ]; then
    echo "request_files: $b/main/quorlix is missing (make build)" >&2
    exit 1
  fi
done
source "$root/bench/nginx_env.sh"
start_nginx
url="http://127.0.0.1:$port/hello"
mkdir -p "$work/run"

awk -v n="$items" -v url="$url" 'BEGIN {
  print "runner:\n  no_warm: true\nrequests:"
  for (i = 0; i < n; i++) {
    printf "  - request:\n      method: GET\n      url: %s?i=%d\n", url, i
    printf "      headers:\n        - X-Item: item-%d\n", i
    printf "    assert:\n      equals: { _ctx.response.status: 200 }\n"
  }
}' >"$work/set.yml"
awk -v n="$items" -v url="$url" 'BEGIN {
  print "# runner: {no_warm: true}\n"
  for (i = 0; i < n; i++) {
    printf "GET %s?i=%d\n", url, i
    printf "# assert: {_ctx.response.status: 200},\n"
    printf "# request: {headers: [{'"'"'X-Item'"'"': '"'"'item-%d'"'"'}]}\n\n", i
  }
}' >"$work/paths.dsl"
awk -v n="$items" -v json="http://127.0.0.1:$port/json" 'BEGIN {
  print "# runner: {no_warm: true}\n"
  for (i = 0; i < n; i++) {
    printf "GET %s?i=%d\n", json, i
    printf "# assert: (200, {count: >= 1}),\n"
    printf "# request: {headers: [{'"'"'X-Item'"'"': '"'"'item-%d'"'"'}]}\n\n", i
  }
}' >"$work/tuple.dsl"

# Runs one build on one file; prints "cpu_seconds peak_mb".
measure() {
  local quorlix=$1 kind=$2 out
  local args=(-log warn -l 1)
  case $kind in
    yaml) args+=(-config "$work/set.yml") ;;
    *) args+=(-run "$work/$kind.dsl") ;;
  esac
  if ! out=$(cd "$work/run" && SILENT_GREETINGS=1 /usr/bin/time -f 'qxtime %U %S %M' \
        "$quorlix" "${args[@]}" </dev/null 2>&1 >/dev/null); then
    echo "request_files: $quorlix on $kind failed: $out" >&2
    return 1
  fi
  awk '/^qxtime /{ printf "%.2f %.0f\n", $2 + $3, $4 / 1000 }' <<<"$out"
}

# A first short run makes the folder's data directory, as a user's first run does.
(cd "$work/run" && SILENT_GREETINGS=1 "${builds[0]}/main/quorlix" -log warn -l 1 \
  -config "$work/set.yml" </dev/null >/dev/null 2>&1) || true

echo "request files of $items items, one request sent after loading"
for kind in yaml paths tuple; do
  size=$(stat -c %s "$work/$( [ $kind = yaml ] && echo set.yml || echo $kind.dsl )")
  first_cpu= first_mb=
  for b in "${builds[@]}"; do
    figures=$(measure "$b/main/quorlix" "$kind") || exit 1
    read -r cpu mb <<<"$figures"
    printf '%-6s %-40s %7.2f s CPU %7.0f MB peak  %6.0f bytes/item (file %.0f MB)\n' \
      "$kind" "$b" "$cpu" "$mb" "$(awk -v m="$mb" -v n="$items" 'BEGIN { print m * 1e6 / n }')" \
      "$(awk -v s="$size" 'BEGIN { print s / 1e6 }')"
    if [ -z "$first_cpu" ]; then
      first_cpu=$cpu first_mb=$mb
    else
      awk -v a="$first_cpu" -v b="$cpu" -v c="$first_mb" -v d="$mb" -v k="$kind" \
        'BEGIN { printf "%-6s ratio to the first: cpu=%.3f memory=%.3f\n", k, b / a, d / c }'
    fi
  done
done
