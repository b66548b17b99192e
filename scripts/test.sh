#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs the whole test suite: the format
# check, a normal build (then its installed tree used by a host project), then
# AddressSanitizer+UndefinedBehaviorSanitizer, then ThreadSanitizer, then each fuzz target for a
# short, bounded time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
export TESSEL_REQUIRE_PEERS=${TESSEL_REQUIRE_PEERS:-${CI:+1}}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp"

run_suite() {
  local flavour=$1; shift
  echo "== $flavour build"
  "$top/scripts/build.sh" "$flavour"
  echo "== $flavour tests"
  # ThreadSanitizer needs a fixed address layout on kernels with high mmap entropy.
  "$@" ctest --test-dir "$top/build/$flavour" -j "$jobs" --output-on-failure --timeout 900
}

echo "== format"
"$top/scripts/format.sh" --check
run_suite normal
echo "== install"
"$top/tests/install/check.sh" "$top/build/normal"
run_suite asan
run_suite tsan setarch "$(uname -m)" -R

echo "== fuzz targets"
"$top/scripts/build.sh" fuzz
for target in "$top"/build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  corpus=$(mktemp -d)
  echo "-- $(basename "$target")"
  "$target" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 "$corpus" 2>&1 | tail -n 2
  rm -rf "$corpus"
done
echo "all suites passed"
