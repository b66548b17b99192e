// The labelled recursive mutex.
#include <plinth/threads/RecursiveMutex.h>

namespace plinth::threads {

void RecursiveMutex::Lock(const char* label) {
  mMutex.lock();
  // Nested locks keep the outermost label.
  if (mDepth++ == 0) mLabel.store(label, std::memory_order_relaxed);
}

void RecursiveMutex::Unlock() {
  // Cleared while the mutex is still held, so the next owner's label is not wiped.
  if (--mDepth == 0) mLabel.store(nullptr, std::memory_order_relaxed);
  mMutex.unlock();
}

}  // namespace plinth::threads
