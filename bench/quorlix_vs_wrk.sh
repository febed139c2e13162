#!/usr/bin/env bash
# Compares the quorlix program itself with wrk against nginx on 127.0.0.1: GET /hello from a
# YAML request set (`quorlix -config set.yml -c C -d D`) and the same request as a DSL file
# (`quorlix -run get.dsl -c C -d D`), each alternating with a wrk run of the same shape.
#
#   bench/quorlix_vs_wrk.sh [BUILD_DIR] [CONNECTIONS] [SECONDS] [THREADS]
#
# BUILD_DIR is a release build holding main/quorlix (default build/release; `make build`).
# C connections (50), D seconds (5), T threads (2: wrk -t T, quorlix -cpu T). Three rounds of
# YAML, wrk, DSL, wrk. Printed: each run; requests/s and requests per CPU-second of each
# tool (requests and wall time from quorlix's result file, user+sys CPU from /usr/bin/time);
# the peak resident memory of the quorlix runs (/usr/bin/time %M); the start-up time from
# exec to the first request reaching a listening socket (five starts, median and smallest,
# beside the median time of running /bin/true on the same machine);
# and last the ratios ours/wrk as "ratio rps=X cpu=Y".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
conns=${2:-50}
secs=${3:-5}
threads=${4:-2}
runs=3
quorlix=$build/main/quorlix
if [ ! -x "$quorlix" ]; then
  echo "quorlix_vs_wrk: $quorlix is missing (make build)" >&2
  exit 1
fi
source "$root/bench/nginx_env.sh"
start_nginx
url="http://127.0.0.1:$port/hello"

mkdir -p "$work/run"
cat >"$work/set.yml" <<YAML
runner:
  no_warm: true
requests:
  - request:
      method: GET
      url: $url
YAML
printf '# runner: {no_warm: true}\nGET %s\n' "$url" >"$work/get.dsl"
# The DSL run needs a main file too (no requests in it, so only the DSL file runs).
printf 'log:\n  level: warn\n' >"$work/dsl-main.yml"

# One quorlix run in $work/run with the given arguments; sets req, wall, cpu, rss (KiB).
run_ours() {
  local out
  rm -f "$work/run/result.json"
  out=$(cd "$work/run" && SILENT_GREETINGS=1 /usr/bin/time -f 'cpu %U %S rss %M' \
    "$quorlix" -log warn -cpu "$threads" -c "$conns" -d "$secs" \
    -result-file "$work/run/result.json" "$@" </dev/null 2>&1) || {
    echo "quorlix_vs_wrk: quorlix failed: $out" >&2
    exit 1
  }
  req=$(sed -n 's/^ *"requests": \([0-9]*\).*/\1/p' "$work/run/result.json")
  wall=$(sed -n 's/^ *"duration_s": \([0-9.e+-]*\).*/\1/p' "$work/run/result.json")
  local errs
  errs=$(sed -n 's/^ *"num_errors": \([0-9]*\).*/\1/p' "$work/run/result.json")
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  rss=$(awk '/^cpu /{print $5}' <<<"$out")
  if [ -z "$req" ] || [ "$req" = 0 ] || [ "$errs" != 0 ]; then
    echo "quorlix_vs_wrk: quorlix run counted no request or errors: $out" >&2
    exit 1
  fi
}

add() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }

ours_req=0; ours_wall=0; ours_cpu=0; peak_rss=0
wrk_req=0; wrk_wall=0; wrk_cpu=0
declare -A kind_req kind_wall
for i in $(seq $runs); do
  for kind in yaml dsl; do
    if [ "$kind" = yaml ]; then
      run_ours -config "$work/set.yml"
    else
      run_ours -config "$work/dsl-main.yml" -run "$work/get.dsl"
    fi
    printf 'run %d quorlix %-4s %s requests in %s s, cpu %s s, peak rss %s KiB\n' \
      "$i" "$kind:" "$req" "$wall" "$cpu" "$rss"
    ours_req=$((ours_req + req)); ours_wall=$(add "$ours_wall" "$wall")
    ours_cpu=$(add "$ours_cpu" "$cpu")
    kind_req[$kind]=$(( ${kind_req[$kind]:-0} + req ))
    kind_wall[$kind]=$(add "${kind_wall[$kind]:-0}" "$wall")
    [ "$rss" -gt "$peak_rss" ] && peak_rss=$rss

    wrk_once "$url"
    printf 'run %d wrk:         %s requests in %s s, cpu %s s\n' "$i" "$req" "$wall" "$cpu"
    wrk_req=$((wrk_req + req)); wrk_wall=$(add "$wrk_wall" "$wall")
    wrk_cpu=$(add "$wrk_cpu" "$cpu")
  done
done

for kind in yaml dsl; do
  awk -v r="${kind_req[$kind]}" -v w="${kind_wall[$kind]}" -v k="$kind" \
    'BEGIN { printf "quorlix %s: %.0f requests/s\n", k, r / w }'
done
printf 'memory: peak resident %s KiB (%.1f MiB) at C=%s\n' "$peak_rss" \
  "$(awk -v k="$peak_rss" 'BEGIN { print k / 1024 }')" "$conns"

# Start-up: a socket listens, quorlix is started against it with one request to send, and the
# time from just before the exec to the first request bytes is taken; the socket answers
# each request with a small 200 so the run ends by itself.
startup=$(python3 - "$quorlix" "$work" <<'PY'
import os, socket, subprocess, sys, time
quorlix, work = sys.argv[1], sys.argv[2]
times = []
for _ in range(5):
    ls = socket.socket()
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    port = ls.getsockname()[1]
    cfg = os.path.join(work, "startup.yml")
    with open(cfg, "w") as f:
        f.write("runner:\n  no_warm: true\nrequests:\n  - request:\n"
                "      method: GET\n      url: http://127.0.0.1:%d/hello\n" % port)
    env = dict(os.environ, SILENT_GREETINGS="1")
    t0 = time.monotonic()
    p = subprocess.Popen([quorlix, "-log", "warn", "-config", cfg, "-l", "1", "-c", "1"],
                         cwd=os.path.join(work, "run"), env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ls.settimeout(30)
    c, _ = ls.accept()
    c.settimeout(30)
    data = c.recv(4096)
    t1 = time.monotonic()
    if data:
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    p.wait(timeout=30)
    c.close()
    ls.close()
    times.append((t1 - t0) * 1000)
# The same machine's cost of starting a process that does nothing, for scale.
base = []
for _ in range(5):
    t0 = time.monotonic()
    subprocess.run(["/bin/true"])
    base.append((time.monotonic() - t0) * 1000)
times.sort()
base.sort()
print("%.1f %.1f %.1f" % (times[len(times) // 2], times[0], base[len(base) // 2]))
PY
)
read -r startup_median startup_fastest startup_base <<<"$startup"
printf 'start-up to the first request: median %s ms, fastest %s ms (5 starts; /bin/true: %s ms)\n' \
  "$startup_median" "$startup_fastest" "$startup_base"

print_comparison "quorlix GET /hello (YAML and DSL) vs wrk"
