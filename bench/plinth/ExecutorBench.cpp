// Task throughput of the executors: the client posts one delivery per request, the server one
// service call per request.
#include <benchmark/benchmark.h>

#include <atomic>

#include "plinth/threads/AsyncExecutor.h"

using namespace plinth::threads;

namespace {

void BM_PostAndWait(benchmark::State& state) {
  // 0: the CPU-bound executor itself.
  const auto executor = state.range(0) == 0
                            ? CreateCPUBoundExecutor()
                            : CreateSubExecutor(CreateCPUBoundExecutor(), static_cast<int>(state.range(0)));
  constexpr int kTasks = 10000;
  std::atomic<int> ran{0};
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i) executor->ExecuteAsync([&ran] { ran.fetch_add(1); }, 0);
    executor->WaitForCompletion();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}
// A sub-executor with -16: no limit of its own (the client's), 1: serial, 4: a limited server.
BENCHMARK(BM_PostAndWait)->Arg(0)->Arg(-16)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace
