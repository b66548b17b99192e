#!/usr/bin/env bash
# Builds the normal flavour and runs every benchmark once, one after the other, so that the
# ratios the README reports come from one run on one machine. Each benchmark prints its own
# figures and ratios; peers (nginx, wrk) are started by the benchmarks themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" normal
b="$top/build/normal/bench"

echo "== executors vs Boost.Asio's thread pool (post) and strands"
"$b/plinth/plinth_executor_bench"
echo "== small-block allocator vs the global allocator (blocks released on other threads)"
"$b/plinth/plinth_allocator_bench"
echo "== interning (8 threads vs 1)"
"$b/plinth/plinth_bench" --benchmark_filter='CreateDynamicInterned' --benchmark_counters_tabular=true
echo "== reader/writer lock vs std::shared_mutex; HandleTrace vs copying the line"
"$b/core/tessel_core_bench" --benchmark_counters_tabular=true
echo "== WinHTTP layer vs a plain libcurl multi loop; 1 GiB body read slowly"
"$b/winhttp/winhttp_bench"
echo "== client vs a plain libcurl multi loop; 100 MiB body; inflation vs zlib"
"$b/client/tessel_client_bench"
"$b/client/tessel_client_inflate_bench"
echo "== embedded server vs nginx and cpp-httplib (wrk, 64 and 256 keep-alive connections)"
"$top/bench/server/run.sh" "$top/build/normal" 5s 64 256
