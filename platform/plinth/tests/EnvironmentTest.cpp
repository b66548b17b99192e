// Settings taken from the environment on first use: PLINTH_TRACE and PLINTH_DEBUG_DATABASE.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <plinth/debug/DebugDatabase.h>
#include <plinth/debug/Trace.h>

namespace {

// Runs before main, hence before the library's first use in this process.
const std::string kDatabasePath = [] {
  // The process id keeps test processes running at the same time from sharing a file.
  const std::string path = "/tmp/plinth-debug-db-" + std::to_string(::getpid()) + ".txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the variable names it.
  std::ofstream(path) << "# a comment\n"
                      << "\n"
                      << "plain=value\n"
                      << "  spaced key  =  spaced value  \r\n"
                      << "with=equals=inside\n"
                      << "no equals sign\n"
                      << "empty=\n";
  ::setenv("PLINTH_DEBUG_DATABASE", path.c_str(), 1);
  ::setenv("PLINTH_TRACE", "envcat:7, envcat::Server:4 ,bad,also:bad,:3,x::,spaced :2", 1);
  return path;
}();

TEST(Environment, TraceSettingsComeFromPlinthTrace) {
  // Settings read from the environment do not count as changes. This holds only while nothing in
  // this process has called SetTraceEnabled or ClearTraceSettings.
  EXPECT_EQ(plinth::debug::TraceChangeCount(), 0);
  EXPECT_TRUE(plinth::debug::TraceEnabled("envcat", 7, true));
  EXPECT_FALSE(plinth::debug::TraceEnabled("envcat", 8, true));
  EXPECT_TRUE(plinth::debug::TraceEnabled("envcat::Server", 4, true));
  EXPECT_FALSE(plinth::debug::TraceEnabled("envcat::Server", 5, true));
  // Has no entry of its own, so it inherits level 7 from envcat.
  EXPECT_TRUE(plinth::debug::TraceEnabled("envcat::Client", 7, true));
  // "also:bad" has no numeric level; such an entry is skipped without spoiling those after it, as
  // "spaced :2" shows.
  EXPECT_FALSE(plinth::debug::TraceEnabled("also", 1, true));
  EXPECT_FALSE(plinth::debug::TraceEnabled("bad", 1, true));
  EXPECT_TRUE(plinth::debug::TraceEnabled("spaced", 2, true));
  EXPECT_FALSE(plinth::debug::TraceEnabled("x", 1, true));
}

TEST(Environment, DebugDatabaseIsLoadedFromTheFile) {
  auto& db = plinth::debug::DebugDatabase::Instance();
  // The file can go once Instance has returned: the entries must already be in memory for the
  // lookups below.
  std::remove(kDatabasePath.c_str());
  EXPECT_EQ(db.GetEntry("plain", "-"), "value");
  EXPECT_EQ(db.GetEntry("spaced key", "-"), "spaced value");
  // The line is split at its first equals sign; later ones belong to the value.
  EXPECT_EQ(db.GetEntry("with", "-"), "equals=inside");
  // An empty value is still an entry, so the fallback is not used.
  EXPECT_EQ(db.GetEntry("empty", "-"), "");
  EXPECT_EQ(db.GetEntry("no equals sign", "-"), "-");
  EXPECT_EQ(db.GetEntry("# a comment", "-"), "-");
}

}  // namespace
