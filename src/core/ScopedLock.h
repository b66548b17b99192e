#pragma once
// The one way the library takes a recursive mutex.
#include <plinth/threads/RecursiveMutex.h>

namespace plinth::threads {

// Holds `mutex` for the scope. The label names the operation that locks (a static text such as
// "WinHTTPProcessor::AddRequest", or null) so that a hang can be traced to its holder.
class ScopedLock {
 public:
  ScopedLock(RecursiveMutex& mutex, const char* label) : mMutex(mutex) { mMutex.Lock(label); }
  ~ScopedLock() { mMutex.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  RecursiveMutex& mMutex;
};

}  // namespace plinth::threads
