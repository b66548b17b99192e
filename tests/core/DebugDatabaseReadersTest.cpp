// Debug-database readers: switches and texts read from the debug database.
#include <gtest/gtest.h>

#include <plinth/debug/DebugDatabase.h>

#include "core/DebugDatabaseReaders.h"

namespace {

using plinth::debug::DebugDatabase;

// Reads one private key back through the bool and string readers, after storing a text under it or
// removing it. The database is a shared instance, so the tests remove the key when they finish.
constexpr const char* kKey = "tessel.test.DebugDatabaseReaders";

TEST(DebugDatabaseReaders, BoolIsTrueOnlyForTheExactText) {
  struct Case {
    const char* stored;
    bool defaultValue;
    bool expected;
  };
  // Each default is the opposite of the expected result, so a reader that fell back to the default
  // would fail. An empty stored text counts as present and gives false, not the default.
  const Case cases[] = {
      {"true", false, true}, {"True", true, false},  {"TRUE", true, false},  {"1", true, false},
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

}  // namespace
