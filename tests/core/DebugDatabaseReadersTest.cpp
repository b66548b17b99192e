// Debug-database readers and the scoped lock.
#include <gtest/gtest.h>

#include <thread>

#include <plinth/debug/DebugDatabase.h>

#include "core/DebugDatabaseReaders.h"
#include "core/ScopedLock.h"

namespace {

using plinth::debug::DebugDatabase;

constexpr const char* kKey = "tessel.test.SmallHelpers";

TEST(DebugDatabaseReaders, BoolIsTrueOnlyForTheExactText) {
  struct Case {
    const char* stored;
    bool defaultValue;
    bool expected;
  };
  const Case cases[] = {
      {"true", false, true}, {"True", true, false}, {"TRUE", true, false}, {"1", true, false},
      {"", true, false},     {"true ", true, false}, {"false", true, false},
  };
  for (const Case& c : cases) {
    DebugDatabase::Instance().SetEntry(kKey, c.stored);
    EXPECT_EQ(plinth::debug::GetDebugDatabaseBool(kKey, c.defaultValue), c.expected)
        << "stored \"" << c.stored << "\"";
  }
  DebugDatabase::Instance().RemoveEntry(kKey);
  EXPECT_TRUE(plinth::debug::GetDebugDatabaseBool(kKey, true));
  EXPECT_FALSE(plinth::debug::GetDebugDatabaseBool(kKey, false));
}

TEST(DebugDatabaseReaders, StringIsReturnedUnchanged) {
  DebugDatabase::Instance().RemoveEntry(kKey);
  EXPECT_EQ(plinth::debug::GetDebugDatabaseString(kKey, " default "), " default ");
  DebugDatabase::Instance().SetEntry(kKey, "  host  ");
  EXPECT_EQ(plinth::debug::GetDebugDatabaseString(kKey, ""), "  host  ");
  DebugDatabase::Instance().RemoveEntry(kKey);
}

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
