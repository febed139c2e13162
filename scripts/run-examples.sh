#!/usr/bin/env bash
# Runs the examples against the bundled local server (what `make run` does):
#
#   scripts/run-examples.sh [BUILD_DIR]        # default build/release
#
# Builds the release of the two programs it needs (quorlix and quorlix_test_server), starts
# the server on a free port of 127.0.0.1, runs quorlix on examples/quorlix.yml and then on
# examples/quorlix.dsl against it (QX_TARGET in the environment points both at the server),
# prints both reports and stops the server by its pid on every way out. Exits non-zero when a
# run ends with a status other than 0 or reports no request. JOBS sets the build's parallelism.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
mkdir -p "$build"
build=$(cd "$build" && pwd)  # absolute: each run works in a directory of its own
jobs=${JOBS:-$(nproc)}
seconds=${QX_RUN_SECONDS:-3}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target quorlix quorlix_test_server

quorlix=$build/main/quorlix
server=$build/bin/quorlix_test_server
for bin in "$quorlix" "$server"; do
  [ -x "$bin" ] || { echo "run-examples: $bin was not built" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

"$server" -port-file "$work/port" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "run-examples: the bundled server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
port=$(cat "$work/port")
export QX_TARGET=http://127.0.0.1:$port
echo "run-examples: bundled server on $QX_TARGET (pid $server_pid)"

# run_example NAME ARGS...: one quorlix run in its own working directory (its data and log
# directories land there), standard input from /dev/null so the warmup never waits on a
# prompt; the report goes to standard output. Fails unless the run exits 0 and its result
# file counts at least one request.
run_example() {
  local name=$1
  shift
  local dir=$work/$name
  mkdir -p "$dir"
  echo
  echo "=== quorlix $* ==="
  local rc=0
  (cd "$dir" && "$quorlix" "$@" -result-file "$dir/result.json" </dev/null) || rc=$?
  if [ "$rc" != 0 ]; then
    echo "run-examples: the $name example ended with exit status $rc" >&2
    exit 1
  fi
  local requests
  requests=$(sed -n 's/^ *"requests": \([0-9]*\).*/\1/p' "$dir/result.json" 2>/dev/null || true)
  if [ -z "$requests" ] || [ "$requests" = 0 ]; then
    echo "run-examples: the $name example reported no request" >&2
    exit 1
  fi
  echo "run-examples: the $name example sent $requests requests"
}

run_example yaml -config "$root/examples/quorlix.yml" -c 4 -d "$seconds"
run_example dsl -config "$root/examples/quorlix.yml" -run "$root/examples/quorlix.dsl" \
  -c 4 -d "$seconds" -r 200
