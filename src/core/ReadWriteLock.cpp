#include "tessel/ReadWriteLock.h"

#include <chrono>
#include <thread>

namespace tessel {

namespace {

constexpr unsigned kMostSpins = 16;

inline void SpinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

bool ReadWriteLock::RetryLockSharedAfterContention() {
  // Back-off after successive failures: 1, 2, 4, 8 and 16 pause hints, then a 1 ms sleep, and
  // the pattern starts again.
  unsigned spins = 1;
  for (;;) {
    if (spins > kMostSpins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      spins = 1;
    } else {
      for (unsigned i = 0; i < spins; ++i) SpinWaitHint();
      spins *= 2;
    }
    std::uint64_t state = mState.load(std::memory_order_relaxed);
    if (state >= kOneWriter) return false;
    if (mState.compare_exchange_strong(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return true;
  }
}

void ReadWriteLock::WaitForWriterThenLockShared() {
  // Wait for the writer's turn to end on the mutex it holds throughout. Holding that mutex, no
  // writer is inside, so counting in is safe even with another writer announced.
  boost::unique_lock<boost::mutex> turn(mWritersMutex);
  mState.fetch_add(1);
}

void ReadWriteLock::WakeWaitingWriter() {
  // The writer tests the reader count under this mutex before it waits, so either it sees zero
  // or it is already waiting here.
  boost::unique_lock<boost::mutex> guard(mConditionMutex);
  if (mWaitingWriters > 0) mReadersGone.notify_one();
}

void ReadWriteLock::lock() {
  mState.fetch_add(kOneWriter);
  mWritersMutex.lock();
  if ((mState.load(std::memory_order_acquire) & kReaderMask) == 0) return;
  boost::unique_lock<boost::mutex> guard(mConditionMutex);
  ++mWaitingWriters;
  while ((mState.load(std::memory_order_acquire) & kReaderMask) != 0) mReadersGone.wait(guard);
  --mWaitingWriters;
}

void ReadWriteLock::unlock() {
  mWritersMutex.unlock();
  mState.fetch_sub(kOneWriter);
}

}  // namespace tessel
