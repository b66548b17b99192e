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

Runtime& Runtime::Get() {
    static Runtime runtime;
    return runtime;
}

}  // namespace winhttp
