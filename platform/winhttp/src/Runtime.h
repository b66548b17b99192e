#pragma once
// The process-wide parts of the layer, built on first use and torn down in a fixed order at exit:
// handles first (closing what is still open may hand work to the pool), the worker pool last.
#include "Object.h"
#include "WorkerPool.h"

namespace winhttp {

class Runtime {
public:
    static Runtime& Get();

    WorkerPool& Pool() { return mPool; }
    HandleTable& Handles() { return mHandles; }

private:
    Runtime();

    WorkerPool mPool;
    HandleTable mHandles;
};

}  // namespace winhttp
