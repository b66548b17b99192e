#!/usr/bin/env bash
# Requests per second, CPU time per request and latency of the embedded server beside nginx
# (4 workers) and cpp-httplib (TCP_NODELAY on), all answering GET /hello with the same 100
# bytes on 127.0.0.1, measured one after the other by wrk with keep-alive connections.
#
#   bench/server/run.sh [build-dir] [duration] [connections...]
#   e.g. bench/server/run.sh build/normal 5s 64 256
#
# tessel runs twice: with the server's default concurrency (-1, the core library's choice) and
# with TESSEL_CONCURRENCY service calls at once (default 8). cpp-httplib, when built, runs with
# its defaults.
# CPU time is the servers' user and system time (/proc/PID/stat) over the wrk run; nginx's
# counts its master and workers. To emulate a smaller machine, confine the whole run:
#   taskset -c 0-3 bench/server/run.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/normal}
duration=${2:-5s}
shift 2 2> /dev/null || shift $#
connection_counts=("$@")
[ ${#connection_counts[@]} -gt 0 ] || connection_counts=(64 256)
threads=${WRK_THREADS:-4}
concurrency=${TESSEL_CONCURRENCY:-8}

tessel_bin=$build/bench/server/tessel_server_hello_bench
httplib_bin=$build/bench/server/tessel_server_httplib_bench
for program in wrk nginx curl python3; do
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

# Runs the command after `what` every 0.1 s until it succeeds; ends the run after 10 s without.
wait_until() {
  local what=$1
  shift
  for _ in $(seq 1 100); do
    "$@" && return
    sleep 0.1
  done
  echo "run.sh: $what did not start" >&2
  exit 1
}

# Starts a server that prints its port and serves until its standard input closes; sets
# port_of_last and pid_of_last. (Not in a command substitution: its subshell would close the
# server's input when it ends.)
start_server() {
  local name=$1 fd
  shift
  mkfifo "$work/$name.in"
  "$@" < "$work/$name.in" > "$work/$name.port" 2> "$work/$name.log" &
  pid_of_last=$!
  pids+=($!)
  exec {fd}> "$work/$name.in"  # held open: the server runs while this script does
  wait_until "$name" test -s "$work/$name.port"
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
  pid_of_last=$!
  pids+=($!)
  wait_until nginx curl -s -o /dev/null "http://127.0.0.1:$port/hello"
  port_of_last=$port
}

# Clock ticks of user and system time used so far by a process (all its threads); with a second
# argument also by the processes whose parent it is (nginx's workers).
cpu_ticks() {
  local pid=$1 total=0 p f
  local list=("$pid")
  [ -z "${2:-}" ] || list+=($(pgrep -P "$pid"))
  for p in "${list[@]}"; do
    # The fields after the command name (which may hold spaces): utime and stime are 14 and 15.
    read -r -a f <<< "$(sed 's/^.*) //' "/proc/$p/stat")"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}

# Runs wrk with `connections` against the server whose (port pid children) array is named
# `name`, and sets rps, p50, p99 (milliseconds) and cpu (CPU seconds per 100,000 requests).
measure() {
  local name=$1 connections=$2 report before after requests
  local -n server=$name
  local port=${server[0]} pid=${server[1]} children=${server[2]}
  # The answer must be the 100 bytes, or the comparison is void.
  [ "$(curl -s "http://127.0.0.1:$port/hello" | wc -c)" = 100 ] || { echo "run.sh: $name answers wrongly" >&2; exit 1; }
  before=$(cpu_ticks "$pid" "$children")
  report=$(wrk --latency -t "$threads" -c "$connections" -d "$duration" "http://127.0.0.1:$port/hello")
  after=$(cpu_ticks "$pid" "$children")
  echo "$report" > "$work/$name.$connections.wrk"
  if grep -q -e "Socket errors" -e "Non-2xx" <<< "$report"; then
    echo "run.sh: $name had errors:" >&2
    echo "$report" >&2
  fi
  rps=$(awk '/Requests\/sec/ { print $2 }' <<< "$report")
  requests=$(awk '/requests in/ { print $1 }' <<< "$report")
  # wrk prints latencies with their unit (us, ms, s).
  to_ms='{ v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0; else if (v ~ /s$/) v = v * 1000; print v }'
  p50=$(awk '$1 == "50%" '"$to_ms" <<< "$report")
  p99=$(awk '$1 == "99%" '"$to_ms" <<< "$report")
  cpu=$(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$requests" \
    'BEGIN { printf "%.3f", t / hz / n * 100000 }')
}

start_server tessel_default "$tessel_bin" 0 -1
tessel_default=("$port_of_last" "$pid_of_last" "")
start_server tessel "$tessel_bin" 0 "$concurrency"
tessel=("$port_of_last" "$pid_of_last" "")
start_nginx
nginx=("$port_of_last" "$pid_of_last" children)
if [ -x "$httplib_bin" ]; then
  start_server httplib "$httplib_bin"
  httplib=("$port_of_last" "$pid_of_last" "")
fi

header() { printf '%-44s %10s %9s %9s %12s\n' "" "req/s" "p50 ms" "p99 ms" "CPU s/100k"; }
row() { printf '%-44s %10.0f %9.2f %9.2f %12.3f\n' "$1" "$rps" "$p50" "$p99" "$cpu"; }
# Prints a ratio with its goal: "ratio name a b >= 0.9".
ratio() {
  awk -v a="$2" -v b="$3" -v op="$4" -v goal="$5" -v name="$1" \
    'BEGIN { printf "%-44s %10.2f  (goal %s %s)\n", name, a / b, op, goal }'
}

echo "wrk -t $threads -d $duration, GET /hello, 100-byte answer, keep-alive;" \
  "$(nproc) cores, load $(cut -d ' ' -f 1-3 /proc/loadavg)"
for connections in "${connection_counts[@]}"; do
  # nginx's goals are stricter with more connections, where its workers are all busy.
  if [ "$connections" -ge 256 ]; then nginx_goal=1.0; else nginx_goal=0.9; fi
  echo "== $connections connections"
  header
  measure tessel_default "$connections"
  row "tessel, default concurrency"
  default_rps=$rps default_cpu=$cpu
  measure tessel "$connections"
  row "tessel, concurrency $concurrency"
  tessel_rps=$rps tessel_cpu=$cpu
  measure nginx "$connections"
  row "nginx, 4 workers"
  nginx_rps=$rps nginx_cpu=$cpu
  if [ -n "${httplib[0]:-}" ]; then
    measure httplib "$connections"
    row "cpp-httplib, defaults"
    httplib_rps=$rps
  fi
  ratio "tessel (default) / nginx, req/s" "$default_rps" "$nginx_rps" ">=" "$nginx_goal"
  ratio "tessel ($concurrency) / nginx, req/s" "$tessel_rps" "$nginx_rps" ">=" "$nginx_goal"
  ratio "tessel (default) / nginx, CPU per request" "$default_cpu" "$nginx_cpu" "<=" 1.5
  ratio "tessel ($concurrency) / nginx, CPU per request" "$tessel_cpu" "$nginx_cpu" "<=" 1.5
  if [ -n "${httplib[0]:-}" ]; then
    ratio "tessel ($concurrency) / cpp-httplib, req/s" "$tessel_rps" "$httplib_rps" ">=" 1.5
  fi
done
