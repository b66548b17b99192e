#pragma once
// Waiting in tests for what another thread or process makes true.
#include <chrono>
#include <thread>

namespace tessel::test {

// Polls `condition` until it holds; false after a generous 30 seconds.
template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tessel::test
