#include "Runtime.h"

#include <algorithm>
#include <thread>

namespace winhttp {

namespace {
unsigned WorkerCount() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores / 2, 2u, 8u);
}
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
    ~Reaper() { runtime->TearDown(); }
  } reaper;
  return *runtime;
}

}  // namespace winhttp
