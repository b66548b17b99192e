#include "tessel_test/Wait.h"

#include <thread>

namespace tessel_test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A short pause between looks, so that a poll does not take a core from the threads it waits
    // for (sanitizer runs share the machine).
    std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Latch::Open() {
  std::lock_guard<std::mutex> lock(mMutex);
  mOpen = true;
  mChanged.notify_all();
}

bool Latch::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mChanged.wait_for(lock, timeout, [this] { return mOpen; });
}

}  // namespace tessel_test
