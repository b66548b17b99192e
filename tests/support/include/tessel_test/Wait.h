#pragma once
// Waiting in tests for what another thread or process makes true. Every wait of the tests has the
// same generous time-out: long enough for the slowest sanitizer run on a loaded machine, so that
// only a real hang ends one; tests never sleep a fixed time instead.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessel_test {

constexpr std::chrono::seconds kTimeout{120};

// Polls `condition` (for state that signals nothing) until it holds; false once `timeout` passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kTimeout);

// A one-shot event: opened on one thread, awaited on others.
class Latch {
 public:
  void Open();
  // True once open; false when `timeout` passed first.
  bool Wait(std::chrono::milliseconds timeout = kTimeout);

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  bool mOpen = false;
};

}  // namespace tessel_test
