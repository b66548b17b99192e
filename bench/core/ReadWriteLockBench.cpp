// Shared lock and unlock with no writer around: tessel::ReadWriteLock against std::shared_mutex.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "tessel/ReadWriteLock.h"

namespace {

template <class Lock>
void SharedLockUnlock(benchmark::State& state) {
  static Lock lock;
  for (auto _ : state) {
    lock.lock_shared();
    lock.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(SharedLockUnlock, tessel::ReadWriteLock)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(SharedLockUnlock, std::shared_mutex)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
