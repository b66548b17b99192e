#include "Runtime.h"

#include <algorithm>
#include <atomic>
#include <pthread.h>
#include <thread>

namespace winhttp {

namespace {
unsigned WorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores / 2, 2u, 8u);
}

// Set in a child made by fork: it has none of the pool's and the sessions' threads, and may hold
// copies of locks and condition variables that they were using, so nothing is torn down there.
std::atomic<bool> gForkedChild{false};
}  // namespace

Runtime::Runtime() : mPool(WorkerCount()) {}

void Runtime::TearDown() {
  mHandles.CloseAll();
  mPool.Stop();
}

Runtime& Runtime::Get() {
  static Runtime* const runtime = new Runtime;
  // Constructed after the runtime, so destroyed before anything the runtime was built on.
  static const struct Reaper {
    Reaper() {
      pthread_atfork(nullptr, nullptr, [] { gForkedChild.store(true); });
    }
    ~Reaper() {
      if (!gForkedChild.load()) runtime->TearDown();
    }
  } reaper;
  return *runtime;
}

bool Runtime::InForkedChild() { return gForkedChild.load(); }

}  // namespace winhttp
