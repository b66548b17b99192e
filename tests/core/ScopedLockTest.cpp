// The scoped lock: holds a recursive mutex with its label for its scope.
#include <gtest/gtest.h>

#include <thread>

#include "core/ScopedLock.h"

namespace {

TEST(ScopedLock, HoldsTheMutexWithItsLabelAndMayNest) {
  plinth::threads::RecursiveMutex mutex;
  {
    plinth::threads::ScopedLock outer(mutex, "Test::Outer");
    EXPECT_STREQ(mutex.HolderLabel(), "Test::Outer");
    {
      plinth::threads::ScopedLock inner(mutex, nullptr);
      EXPECT_STREQ(mutex.HolderLabel(), "Test::Outer");
    }
  }
  EXPECT_EQ(mutex.HolderLabel(), nullptr);
  // Released: another thread gets it.
  std::thread other([&] { plinth::threads::ScopedLock again(mutex, "Test::Other"); });
  other.join();
}

}  // namespace
