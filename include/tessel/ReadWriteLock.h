#pragma once
// The library's reader/writer lock, for structures read far more often than they change.
#include <atomic>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <cstdint>

#include "tessel/Export.h"

namespace tessel {

// A writer-preferring shared mutex over one 64-bit word: readers are counted in its low 32 bits,
// announced writers in its high 32 bits. A reader counts itself in with one atomic addition and
// no kernel call, and readers never fail against one another; a reader that finds a writer
// announced takes its count back out (waking the writer if it was the last one in) and queues on
// the writers' mutex, entering once that is released. A writer announces itself first, which
// keeps new readers out; it sleeps on a condition variable only while readers are still inside.
//
// Driven by boost::unique_lock (exclusive) and boost::shared_lock (shared). Not copyable and not
// re-entrant: a thread that takes the lock again behind an announced writer waits for ever.
class TESSEL_EXPORT ReadWriteLock {
 public:
  ReadWriteLock() = default;
  ReadWriteLock(const ReadWriteLock&) = delete;
  ReadWriteLock& operator=(const ReadWriteLock&) = delete;

  void lock();
  void unlock();

  // The uncontended paths are inline: one addition to enter, one subtraction to leave.
  void lock_shared() {
    if (!try_lock_shared()) WaitForWriterThenLockShared();
  }
  // Fails at once when a writer is announced or holds the lock.
  bool try_lock_shared() {
    if (mState.fetch_add(1) < kOneWriter) return true;
    // A writer came first: the count this reader added, which the writer may be waiting on,
    // goes again as if the reader had been inside.
    unlock_shared();
    return false;
  }
  void unlock_shared() {
    const std::uint64_t state = mState.fetch_sub(1) - 1;
    // The last reader left while a writer is announced.
    if (state >= kOneWriter && (state & kReaderMask) == 0) WakeWaitingWriter();
  }

  // The state word (readers inside in the low half, announced writers in the high half), for
  // diagnostics and tests.
  std::uint64_t GetState() const noexcept { return mState.load(std::memory_order_acquire); }

 private:
  static constexpr std::uint64_t kOneWriter = std::uint64_t(1) << 32;
  static constexpr std::uint64_t kReaderMask = kOneWriter - 1;

  // lock_shared behind an announced writer.
  void WaitForWriterThenLockShared();
  void WakeWaitingWriter();

  // Its read-modify-writes are sequentially consistent (free where every atomic read-modify-write
  // is a full barrier), so that callers can order flags of their own against the moment a reader
  // leaves or a writer arrives.
  std::atomic<std::uint64_t> mState{0};
  boost::condition_variable mReadersGone;
  boost::mutex mConditionMutex;  // also guards mWaitingWriters
  boost::mutex mWritersMutex;    // held by the writer for as long as it holds the lock
  std::int32_t mWaitingWriters = 0;
};

}  // namespace tessel
