#!/usr/bin/env bash
# Requests per second of the embedded server beside cpp-httplib (TCP_NODELAY on) and nginx
# (4 workers), all answering GET /hello with the same 100 bytes on 127.0.0.1, measured one after
# the other by wrk with keep-alive connections.
#
#   bench/server/run.sh [build-dir] [connections] [duration]
#   e.g. bench/server/run.sh build/normal 64 10s
#
# tessel runs twice: with the server's default concurrency (-1, the core library's choice) and
# with TESSEL_CONCURRENCY service calls at once (default 8). cpp-httplib runs with its defaults
# and again with one worker per connection and no cap on requests per connection.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
connections=${2:-64}
duration=${3:-10s}
threads=${WRK_THREADS:-4}

tessel_bin=$build/bench/server/tessel_server_hello_bench
httplib_bin=$build/bench/server/tessel_server_httplib_bench
for program in wrk nginx; do
  command -v "$program" > /dev/null || { echo "run.sh: $program is not installed" >&2; exit 1; }
done
[ -x "$tessel_bin" ] || { echo "run.sh: build $tessel_bin first" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server that prints its port and serves until its standard input closes; sets
# port_of_last to that port. (Not in a command substitution: its subshell would close the
# server's input when it ends.)
start_server() {
  local name=$1 fd
  shift
  mkfifo "$work/$name.in"
  "$@" < "$work/$name.in" > "$work/$name.port" 2> "$work/$name.log" &
  pids+=($!)
  exec {fd}> "$work/$name.in"  # held open: the server runs while this script does
  for _ in $(seq 1 100); do
    [ -s "$work/$name.port" ] && break
    sleep 0.1
  done
  port_of_last=$(head -n 1 "$work/$name.port")
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

start_nginx() {
  local port body
  port=$(free_port)
  body=$(printf 'x%.0s' $(seq 1 100))
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 4;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    location /hello { default_type text/plain; return 200 "$body"; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" > "$work/nginx/start.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/hello" && break
    sleep 0.1
  done
  port_of_last=$port
}

# Runs wrk against a port and prints its requests per second.
measure() {
  local name=$1 port=$2 report
  # The answer must be the 100 bytes, or the comparison is void.
  [ "$(curl -s "http://127.0.0.1:$port/hello" | wc -c)" = 100 ] || { echo "run.sh: $name answers wrongly" >&2; exit 1; }
  report=$(wrk -t "$threads" -c "$connections" -d "$duration" "http://127.0.0.1:$port/hello")
  echo "$report" > "$work/$name.wrk"
  if grep -q -e "Socket errors" -e "Non-2xx" <<< "$report"; then
    echo "run.sh: $name had errors:" >&2
    echo "$report" >&2
  fi
  awk '/Requests\/sec/ { print $2 }' <<< "$report"
}

concurrency=${TESSEL_CONCURRENCY:-8}
start_server tessel_default "$tessel_bin" 0 -1
tessel_default_port=$port_of_last
start_server tessel "$tessel_bin" 0 "$concurrency"
tessel_port=$port_of_last
start_nginx
nginx_port=$port_of_last
if [ -x "$httplib_bin" ]; then
  start_server httplib "$httplib_bin"
  httplib_port=$port_of_last
  start_server httplib_tuned "$httplib_bin" "$connections"
  httplib_tuned_port=$port_of_last
fi

row() { printf '%-40s %12.0f\n' "$1" "$2"; }
ratio() { awk -v a="$2" -v b="$3" -v goal="$4" 'BEGIN { printf "%-40s %12.2f  (goal >= %s)\n", ARGV[1], a / b, goal }' "$1"; }

echo "wrk -t $threads -c $connections -d $duration, GET /hello, 100-byte answer, keep-alive, $(nproc) cores"
tessel_default_rps=$(measure tessel_default "$tessel_default_port")
tessel_rps=$(measure tessel "$tessel_port")
nginx_rps=$(measure nginx "$nginx_port")
row "tessel, default concurrency" "$tessel_default_rps"
row "tessel, concurrency $concurrency" "$tessel_rps"
row "nginx, 4 workers" "$nginx_rps"
if [ -n "${httplib_port:-}" ]; then
  httplib_rps=$(measure httplib "$httplib_port")
  httplib_tuned_rps=$(measure httplib_tuned "$httplib_tuned_port")
  row "cpp-httplib, defaults" "$httplib_rps"
  row "cpp-httplib, $connections workers, no keep-alive cap" "$httplib_tuned_rps"
  ratio "tessel ($concurrency) / cpp-httplib (defaults)" "$tessel_rps" "$httplib_rps" 1.5
  ratio "tessel ($concurrency) / cpp-httplib (tuned)" "$tessel_rps" "$httplib_tuned_rps" 1.5
fi
ratio "tessel ($concurrency) / nginx" "$tessel_rps" "$nginx_rps" 0.5
ratio "tessel (default) / nginx" "$tessel_default_rps" "$nginx_rps" 0.5
