#pragma once
// The mutex that guards the library's tables.
#include <atomic>
#include <mutex>

#include <plinth/Export.h>

namespace plinth::threads {

// A recursive mutex whose Lock names the locking operation (a static text, or null), so that a
// hang can be traced to the code that holds the lock.
class PLINTH_EXPORT RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock(const char* label);
  void Unlock();
  // The label of the current holder's outermost Lock (null when free or unlabelled); for
  // diagnostics such as a debugger or a watchdog, read without taking the mutex.
  const char* HolderLabel() const noexcept { return mLabel.load(std::memory_order_relaxed); }

 private:
  std::recursive_mutex mMutex;
  std::atomic<const char*> mLabel{nullptr};
  int mDepth = 0;  // guarded by mMutex
};

}  // namespace plinth::threads
