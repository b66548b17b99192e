#!/usr/bin/env bash
# Runs the README's two examples against each other: hello_server on 127.0.0.1, then hello_client
# asking it for /hello. Passes when the client prints the server's answer and both exit with 0
# (the server once it is told to stop).
#   examples/check.sh <hello_server program> <hello_client program>
set -euo pipefail
server=$1
client=$2

coproc SERVER { exec "$server"; }
pid=$SERVER_PID
trap 'kill "$pid" 2> /dev/null || true' EXIT
read -r url <&"${SERVER[0]}" || { echo "check: the server printed no URL" >&2; exit 1; }

answer=$("$client" "$url") || { echo "check: the client failed: $answer" >&2; exit 1; }
expected="200: Hello from /hello"
if [ "$answer" != "$expected" ]; then
  echo "check: the client printed '$answer', not '$expected'" >&2
  exit 1
fi

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" -eq 0 ] || { echo "check: the server exited with $status" >&2; exit 1; }
echo "check: $url answered '$answer'"
