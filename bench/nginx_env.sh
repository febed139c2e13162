# Starts nginx on a free port of 127.0.0.1 for the load comparisons, and runs and sums wrk
# beside them; sourced by the scripts.
#
#   source "$root/bench/nginx_env.sh"; start_nginx   # sets $work, $port; stopped at exit
#   wrk_once [wrk args] URL                            # sets $req, $wall, $cpu
#   write_one_get_set                                  # sets $url; $work/set.yml, $work/run
#   print_comparison "GET /hello"                      # the totals and the ratio line
#
# nginx runs with its own config in a temporary folder $work, worker_processes 4 (or the
# number of cores when fewer), $nginx_connections connections per worker (4096 unless set
# before start_nginx; its workers' open-files limit raised to match), no access log (unless
# nginx_access_log names a file before start_nginx) and
# endless keep-alive. With NGINX_CPUS set (a taskset list such as 2-5), nginx runs on those
# cores alone, one worker per core up to 4, so that the server does not share cores with the
# tool measured (run the script itself under `taskset -c` on other cores); unset, it shares the
# script's cores. With nginx_tls=1 set before start_nginx, it also listens with TLS (a
# self-signed certificate made for the run) on $tls_port, kept alive as above, and on
# $tls_close_port, which closes every connection after one request (a handshake per request).
# It serves /hello
# ('hello world'), /json (a small JSON object), /post (any method, 'ok') and /16k.bin (a
# 16 KiB static file).
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
for tool in "$nginx_bin" wrk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$0: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"  # nginx workers read the files as another user
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

start_nginx() {
  port=$(free_port)
  local cores workers
  local pin=()
  if [ -n "${NGINX_CPUS:-}" ]; then
    pin=(taskset -c "$NGINX_CPUS")
    cores=$("${pin[@]}" nproc)
  else
    cores=$(nproc)
  fi
  workers=$(( cores < 4 ? cores : 4 ))
  mkdir -p "$work/www" "$work/tmp"
  head -c 16384 /dev/urandom > "$work/www/16k.bin"
  local routes tls_servers=
  routes=$(cat <<'ROUTES'
    location /hello { return 200 'hello world'; }
    location /json { default_type application/json; return 200 '{"count":42,"name":"quorlix","ok":true}'; }
    location /post { return 200 'ok'; }
ROUTES
)
  if [ "${nginx_tls:-0}" = 1 ]; then
    tls_port=$(free_port)
    tls_close_port=$(free_port)
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj /CN=127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
    tls_servers="
  server {
    listen 127.0.0.1:$tls_port ssl backlog=4096;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
$routes
  }
  server {
    listen 127.0.0.1:$tls_close_port ssl backlog=4096;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    keepalive_requests 1;
    root $work/www;
$routes
  }"
  fi
  cat > "$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
worker_rlimit_nofile $(( ${nginx_connections:-4096} + 64 ));
events { worker_connections ${nginx_connections:-4096}; }
http {
  access_log ${nginx_access_log:-off};
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $work/www;
$routes
  }$tls_servers
}
CONF
  "${pin[@]}" "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then break; fi
    sleep 0.1
  done
}

# One wrk run of $secs seconds with $threads threads and $conns connections: sets $req, $wall
# (seconds) and $cpu (user + system seconds); ends the script when wrk fails or sees errors.
# Sets $url to /hello of the started nginx and writes $work/set.yml, the program's request set
# of that one GET without a warmup, and the folder $work/run for the program to run in.
write_one_get_set() {
  url="http://127.0.0.1:$port/hello"
  mkdir -p "$work/run"
  printf 'runner:\n  no_warm: true\nrequests:\n  - request:\n      method: GET\n      url: %s\n' \
    "$url" >"$work/set.yml"
}

wrk_once() {
  local out
  out=$(/usr/bin/time -f 'cpu %U %S' wrk -t "$threads" -c "$conns" -d "${secs}s" "$@" 2>&1)
  req=$(sed -n 's/^ *\([0-9]*\) requests in \([0-9.]*\)\([a-z]*\),.*/\1/p' <<<"$out")
  wall=$(sed -n 's/^ *[0-9]* requests in \([0-9.]*\)\([a-z]*\),.*/\1 \2/p' <<<"$out" |
         awk '{v=$1; if ($2=="ms") v/=1000; if ($2=="m") v*=60; print v}')
  cpu=$(awk '/^cpu /{print $2 + $3}' <<<"$out")
  if [ -z "$req" ] || grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
    echo "$(basename "$0"): wrk failed: $out" >&2; exit 1
  fi
}

# Prints both sides' requests/s and requests per CPU-second from the summed $ours_* and
# $wrk_* figures, under the heading $1, and last the line "ratio rps=X cpu=Y".
print_comparison() {
  awk -v or="$ours_req" -v ow="$ours_wall" -v oc="$ours_cpu" \
      -v wr="$wrk_req" -v ww="$wrk_wall" -v wc="$wrk_cpu" \
      -v t="$threads" -v c="$conns" -v h="$1" 'BEGIN {
    ors = or / ow; wrs = wr / ww; ocs = or / oc; wcs = wr / wc
    printf "%s, T=%d C=%d\n", h, t, c
    printf "ours: %.0f requests/s, %.0f requests per CPU-second\n", ors, ocs
    printf "wrk:  %.0f requests/s, %.0f requests per CPU-second\n", wrs, wcs
    printf "ratio rps=%.2f cpu=%.2f\n", ors / wrs, ocs / wcs
  }'
}
