#include "tessel/ReadWriteLock.h"

namespace tessel {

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
