#pragma once
// The process-wide parts of the layer, built on first use. At exit they are torn down in a fixed
// order, handles first (closing what is still open may hand work to the pool), the worker pool
// last, but the objects themselves are never destroyed: threads of other libraries may still call
// in while static objects are being destroyed, and must then find no handles (ERROR_INVALID_HANDLE)
// rather than freed memory.
#include "Object.h"
#include "WorkerPool.h"

namespace winhttp {

class Runtime {
 public:
  static Runtime& Get();
  // True in a child made by fork after the runtime was built: the pool's threads stayed with the
  // parent, so nothing that needs them can work there. Does not build the runtime.
  static bool InForkedChild();

  WorkerPool& Pool() { return mPool; }
  HandleTable& Handles() { return mHandles; }

  // Closes every handle still open, then stops the worker pool. Called once, at exit.
  void TearDown();

 private:
  Runtime();

  WorkerPool mPool;
  HandleTable mHandles;
};

}  // namespace winhttp
