#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds the project and runs the demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal
exec "$top/build/normal/examples/demo" "$@"
