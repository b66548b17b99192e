#pragma once
// A lock for critical sections of a few instructions (a queue push or pop). Waiters spin
// briefly and then yield, so there is no kernel round trip when the lock is briefly contended,
// and a preempted holder does not stall them for long.
#include <atomic>
#include <thread>

namespace plinth::detail {

inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class SpinLock {
 public:
  void lock() noexcept {
    while (mLocked.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; mLocked.load(std::memory_order_relaxed); ++spins) {
        if (spins < 128)
          CpuRelax();
        else
          std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { mLocked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> mLocked{false};
};

}  // namespace plinth::detail
