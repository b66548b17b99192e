#include "tessel/ReadWriteLock.h"

#include <chrono>
#include <thread>

namespace tessel {

// The read-modify-writes of the state word are sequentially consistent (free on the usual
// processors, where every atomic read-modify-write is a full barrier): callers such as the pending
// trace queue order their own flags against the moment a reader leaves or a writer arrives.

namespace {

constexpr std::uint64_t kOneWriter = std::uint64_t(1) << 32;
constexpr std::uint64_t kReaderMask = kOneWriter - 1;
constexpr unsigned kMostSpins = 16;

inline void SpinWaitHint() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
  asm volatile("yield" ::: "memory");
#endif
}

}  // namespace

bool ReadWriteLock::try_lock_shared() {
  unsigned spins = 1;
  std::uint64_t state = mState.load(std::memory_order_relaxed);
  for (;;) {
    if (state >= kOneWriter) return false;
    if (mState.compare_exchange_strong(state, state + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
      return true;
    // Another reader got in between; back off before looking again.
    if (spins > kMostSpins) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      spins = 1;
    } else {
      for (unsigned i = 0; i < spins; ++i) SpinWaitHint();
      spins *= 2;
    }
    state = mState.load(std::memory_order_relaxed);
  }
}

void ReadWriteLock::lock_shared() {
  if (try_lock_shared()) return;
  // A writer is announced: wait for its turn to end on the mutex it holds throughout. Holding
  // that mutex, no writer is inside, so counting in is safe even with another writer announced.
  boost::unique_lock<boost::mutex> turn(mWritersMutex);
  mState.fetch_add(1);
}

void ReadWriteLock::unlock_shared() {
  const std::uint64_t state = mState.fetch_sub(1) - 1;
  if (state >= kOneWriter && (state & kReaderMask) == 0) {
    // The last reader left while a writer is announced. The writer tests the reader count under
    // this mutex before it waits, so either it sees zero or it is already waiting here.
    boost::unique_lock<boost::mutex> guard(mConditionMutex);
    if (mWaitingWriters > 0) mReadersGone.notify_one();
  }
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
