#!/usr/bin/env bash
# Configures and builds one flavour of the project into build/<flavour>.
#   normal  optimised build with debug information
#   asan    AddressSanitizer + UndefinedBehaviorSanitizer (leaks are errors)
#   tsan    ThreadSanitizer
#   fuzz    clang with libFuzzer targets (fuzz/)
set -euo pipefail
flavour=${1:-normal}
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build/$flavour"
args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$flavour" in
  normal) ;;
  asan)   args+=(-DTESSEL_SANITIZE=address) ;;
  tsan)   args+=(-DTESSEL_SANITIZE=thread) ;;
  fuzz)   args+=(-DTESSEL_FUZZ=ON -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCH=OFF -DTESSEL_BUILD_EXAMPLES=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$dir" "${args[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
