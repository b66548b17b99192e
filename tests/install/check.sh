#!/usr/bin/env bash
# Installs a build into a temporary prefix and uses it as a host would: the consumer project
# (find_package(tessel CONFIG REQUIRED)) and a plain compiler call with pkg-config build the
# README's examples, which then run against each other on 127.0.0.1.
#   tests/install/check.sh <build folder>
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" > /dev/null
# Only the exported surface is installed.
if find "$prefix/include" -name '*.h' | grep -v -e "^$prefix/include/tessel/" -e "^$prefix/include/plinth/"; then
  echo "install: headers outside tessel/ and plinth/ were installed" >&2
  exit 1
fi

echo "-- find_package"
cmake -S "$top/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/consumer" > /dev/null
"$top/examples/check.sh" "$work/consumer/hello_server" "$work/consumer/hello_client"

echo "-- pkg-config"
pcdir=$(dirname "$(find "$prefix" -name tessel.pc)")
libdir=$(dirname "$pcdir")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tessel)
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -O1 "$top/examples/hello_client.cpp" -o "$work/hello_client" $flags \
  -Wl,-rpath,"$libdir"
"$top/examples/check.sh" "$work/consumer/hello_server" "$work/hello_client"
echo "install: the installed tree works with find_package and with pkg-config"
