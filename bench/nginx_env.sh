# Starts nginx on a free port of 127.0.0.1 for the load comparisons; sourced by the scripts.
#
#   source "$root/bench/nginx_env.sh"; start_nginx   # sets $work, $port; stopped at exit
#
# nginx runs with its own config in a temporary folder $work, worker_processes 4 (or the
# number of cores when fewer), no access log and endless keep-alive. It serves /hello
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

start_nginx() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  local cores workers
  cores=$(nproc)
  workers=$(( cores < 4 ? cores : 4 ))
  mkdir -p "$work/www" "$work/tmp"
  head -c 16384 /dev/urandom > "$work/www/16k.bin"
  cat > "$work/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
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
    location /hello { return 200 'hello world'; }
    location /json { default_type application/json; return 200 '{"count":42,"name":"quorlix","ok":true}'; }
    location /post { return 200 'ok'; }
  }
}
CONF
  "$nginx_bin" -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then break; fi
    sleep 0.1
  done
}
