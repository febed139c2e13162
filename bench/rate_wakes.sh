#!/usr/bin/env bash
# Why the threads of a rate-limited run wake: the quorlix program (io_uring and epoll) and
# h2load at `-r 1000 -c 50` against nginx on 127.0.0.1, from the kernel's trace points.
#
#   bench/rate_wakes.sh [SECONDS] [BUILD_DIR]
#
# BUILD_DIR is a release build holding main/quorlix (default build/release). Each tool runs D
# seconds (8) on cores $TOOL_CPUS (0-1) with two threads (quorlix -cpu 2, h2load -t 2 with 20
# requests a second on each connection), nginx on $NGINX_CPUS (2-5), under `perf record` of
# the scheduler's switches and the system calls a thread waits in (io_uring_enter and the
# epoll waits), with the ring's completions. The first two seconds (a full bucket of the rate
# goes out at once, then the run settles) are left out; the rest, to D seconds after the exec,
# counts as 1,000 requests a second. Printed for each tool, per request: the sleeps in a wait by what ended them (the
# timeout, that is a timer due; completions of transfers or readiness; only the eventfd by
# which another thread wakes this one; nothing), the waits that returned without sleeping,
# the sleeps outside a wait (locks, joins), the preemptions, and the sleeps of each thread.
# Needs perf with the right to trace (root, or perf_event_paranoid -1).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-8}
build=$(cd "${2:-$root/build/release}" 2>/dev/null && pwd) || {
  echo "rate_wakes: no build folder ${2:-$root/build/release}" >&2
  exit 1
}
quorlix=$build/main/quorlix
[ -x "$quorlix" ] || { echo "rate_wakes: $quorlix is missing" >&2; exit 1; }
command -v perf >/dev/null || { echo "rate_wakes: perf missing" >&2; exit 1; }
command -v h2load >/dev/null || { echo "rate_wakes: h2load missing (nghttp2-client)" >&2; exit 1; }
tool_cpus=${TOOL_CPUS:-0-1}
export NGINX_CPUS=${NGINX_CPUS:-2-5}
skip=2
events=(-e sched:sched_switch -e io_uring:io_uring_complete)
for call in io_uring_enter epoll_wait epoll_pwait epoll_pwait2; do
  events+=(-e "syscalls:sys_enter_$call" -e "syscalls:sys_exit_$call")
done
if ! perf record -q -o /dev/null "${events[@]}" true >/dev/null 2>&1; then
  echo "rate_wakes: perf may not trace here (run as root)" >&2
  exit 1
fi
source "$root/bench/nginx_env.sh"
start_nginx
write_one_get_set
(cd "$work/run" && SILENT_GREETINGS=1 "$quorlix" -log warn -config "$work/set.yml" -d 1 -r 1 -c 1 \
  </dev/null >/dev/null 2>&1) || true

# Records one tool's run, labelled $1, whose threads are named $2, and prints its lines.
wakes() {
  local label=$1 comm=$2
  shift 2
  (cd "$work/run" && SILENT_GREETINGS=1 perf record -q -o "$work/wakes.data" "${events[@]}" \
    taskset -c "$tool_cpus" "$@" </dev/null >/dev/null 2>&1) || {
    echo "rate_wakes: $label failed" >&2
    exit 1
  }
  perf script -i "$work/wakes.data" -F comm,tid,time,event,trace 2>/dev/null |
    awk -v label="$label" -v comm="$comm" -v skip="$skip" -v secs="$secs" '
    # Lines: COMM TID TIME: EVENT: ARGS
    $1 == comm {
      tid = $2; t = $3 + 0; ev = $4; sub(/:$/, "", ev)
      if (t0 == "") t0 = t
      # From the exec on: the clock of the run starts a little later, and ends a little later.
      if (t - t0 < skip || t - t0 > secs) next
      if (ev ~ /^syscalls:sys_enter_/) {
        waiting[tid] = 1; slept[tid] = 0; io[tid] = 0; woken[tid] = 0
      } else if (ev == "sched:sched_switch") {
        if (index($0, "prev_pid=" tid " ") == 0) next
        if ($0 ~ /prev_state=R/) { n["preempted"]++; next }
        if (waiting[tid]) slept[tid] = 1
        else n["sleeps outside a wait"]++
      } else if (ev == "io_uring:io_uring_complete") {
        if (!waiting[tid]) next
        # The eventfd that wakes a processor is the completion with user_data 0.
        if ($0 ~ /user_data 0x0,/) woken[tid]++
        else io[tid]++
      } else if (ev ~ /^syscalls:sys_exit_/) {
        if (!waiting[tid]) next
        waiting[tid] = 0
        ret = $NF
        timeout = ev ~ /io_uring/ ? ret == "0xffffffffffffffc2" : ret == "0x0"
        if (!slept[tid]) { n["waits that did not sleep"]++; next }
        sleeps[tid]++
        if (timeout) cause = "timeout (a timer due)"
        else if (ev !~ /io_uring/) cause = "events (transfers, readiness or the eventfd)"
        else if (io[tid] > 0) cause = "completions"
        else if (woken[tid] > 0) cause = "the eventfd alone (another thread)"
        else cause = "nothing"
        n["sleeps in a wait, ended by " cause]++
      }
    }
    END {
      req = (secs - skip) * 1000
      total = 0
      for (k in n) if (k ~ /^sleeps in a wait/) total += n[k]
      printf "%s: %.0f requests in the last %d s, %.3f sleeps in a wait per request\n", label,
             req, secs - skip, total / req
      split("timeout (a timer due)|completions|events (transfers, readiness or the eventfd)|" \
            "the eventfd alone (another thread)|nothing", causes, "|")
      for (i = 1; i <= 5; ++i) {
        k = "sleeps in a wait, ended by " causes[i]
        if (k in n) printf "  %-72s %.3f per request\n", k, n[k] / req
      }
      split("waits that did not sleep|sleeps outside a wait|preempted", rest, "|")
      for (i = 1; i <= 3; ++i) printf "  %-72s %.3f per request\n", rest[i], n[rest[i]] / req
      for (th in sleeps) printf "  sleeps of thread %-55s %.3f per request\n", th, sleeps[th] / req
    }'
}

for netpoller in io_uring epoll; do
  QX_NETPOLLER=$netpoller wakes "quorlix ($netpoller)" quorlix "$quorlix" -log warn -cpu 2 \
    -c 50 -d "$secs" -r 1000 -config "$work/set.yml" -result-file "$work/run/result.json"
done
wakes h2load h2load h2load --h1 -t 2 -c 50 -D "$secs" --rps 20 "$url"
