// The shared log, trace and dialog sites.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/any.hpp>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <plinth/debug/Trace.h>
#include <plinth/threads/Thread.h>

#include "tessel_test/Capture.h"
#include "core/LogSite.h"

namespace {

using tessel_test::TextOf;

using tessel::core::SiteLocation;

// Checks what a log, trace or dialog site hands to the core library. A capture object installs
// itself as sink or handler, the test then reaches a site through a macro or calls WriteLogRecord
// or WriteTraceLine directly, and the captured records, lines or dialogs are compared with what
// was passed in. The capture has to exist before the site is reached. Trace settings outlive a
// single test, so the fixture clears them before and after each one. AllZero backs the checks that
// unused parts of a record hold no stray bytes.
bool AllZero(const void* bytes, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i)
    if (p[i] != 0) return false;
  return true;
}

class LogSiteTest : public ::testing::Test {
 protected:
  void SetUp() override { plinth::debug::ClearTraceSettings(); }
  void TearDown() override { plinth::debug::ClearTraceSettings(); }
};

TEST_F(LogSiteTest, RecordCarriesEveryFieldOfTheSite) {
  tessel_test::RecordCapture capture;
  const SiteLocation where{"some/file.cpp", 77, "tessel::Some::Function"};
  tessel::core::WriteLogRecord(plinth::logging::kLogLevelWarning, "tessel::Server", "a message",
                               {{"name", "logger"}, {"port", std::uint64_t(8080)}}, where);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = *records[0];
  EXPECT_EQ(r.level, plinth::logging::kLogLevelWarning);
  // A warning carries no stack frames; ErrorsCarryStackFrames covers the level that does.
  EXPECT_TRUE(AllZero(r.stackFrames, sizeof r.stackFrames));
  EXPECT_EQ(r.line, 77);
  EXPECT_STREQ(r.file, "some/file.cpp");
  EXPECT_STREQ(r.function, "tessel::Some::Function");
  EXPECT_STREQ(r.category, "tessel::Server");
  EXPECT_FALSE(r.timestamp.is_not_a_date_time());
  EXPECT_EQ(r.threadID, plinth::threads::GetCurrentThreadID());
  EXPECT_TRUE(AllZero(r.details, sizeof r.details));
  EXPECT_TRUE(AllZero(r.reserved, sizeof r.reserved));
  EXPECT_STREQ(r.tags[0].key, "name");
  EXPECT_EQ(TextOf(r.tags[0].value), "logger");
  EXPECT_STREQ(r.tags[1].key, "port");
  EXPECT_EQ(boost::any_cast<std::uint64_t>(r.tags[1].value), 8080u);
  EXPECT_TRUE(AllZero(r.tags[2].key, sizeof r.tags[2].key));
  EXPECT_TRUE(r.tags[2].value.empty());
  EXPECT_STREQ(r.message, "a message");
  // The text has nine characters and index 9 holds the terminator, so everything from index 10 to
  // the end of the field must be zero.
  EXPECT_TRUE(AllZero(r.message + 10, sizeof r.message - 10));
}

TEST_F(LogSiteTest, LogMacroPassesTagsAndTheSitePosition) {
  tessel_test::RecordCapture capture;
  // The macro call has to stay on the very next line, because its expected position is computed
  // here as __LINE__ + 1.
  const int line = __LINE__ + 1;
  TESSEL_LOG(4, "tessel::Server", "tessel::test::Macro", "warned", {"port", std::uint64_t(99)},
             {"resource", std::string("/a")});
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->line, line);
  EXPECT_STREQ(records[0]->file, __FILE__);
  EXPECT_STREQ(records[0]->function, "tessel::test::Macro");
  EXPECT_EQ(boost::any_cast<std::uint64_t>(records[0]->tags[0].value), 99u);
  EXPECT_EQ(TextOf(records[0]->tags[1].value), "/a");
}

TEST_F(LogSiteTest, ErrorsCarryStackFrames) {
  tessel_test::RecordCapture capture;
  tessel::core::WriteLogRecord(plinth::logging::kLogLevelError, "tessel", "m", {},
                               SiteLocation{"f", 1, "g"});
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0]->stackFrames[0], nullptr);
}

TEST_F(LogSiteTest, LongFileAndFunctionAreCutToTheirFields) {
  tessel_test::RecordCapture capture;
  const std::string file(300, 'f');
  const std::string function(600, 'g');
  const std::string category(80, 'c');
  const std::string message(200, 'm');
  tessel::core::WriteLogRecord(plinth::logging::kLogLevelDebug, category.c_str(), message.c_str(),
                               {}, SiteLocation{file.c_str(), 1, function.c_str()});
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  // Building a std::string from a field reads up to the first NUL, so these comparisons check the
  // terminator as well as the length: 300 characters become 255, 600 become 511, 80 become 63 and
  // 200 become 127.
  EXPECT_EQ(std::string(records[0]->file), file.substr(0, 255));
  EXPECT_EQ(std::string(records[0]->function), function.substr(0, 511));
  EXPECT_EQ(std::string(records[0]->category), category.substr(0, 63));
  EXPECT_EQ(std::string(records[0]->message), message.substr(0, 127));
}

TEST_F(LogSiteTest, TraceIsDecidedWithoutLogging) {
  // Without a sink logging is off, so a trace line that still arrives cannot depend on it.
  plinth::logging::SetLogSink({});
  ASSERT_FALSE(plinth::logging::LoggingIsEnabled());
  tessel_test::TraceCapture traces;
  plinth::debug::SetTraceEnabled("tessel", 7);
  TESSEL_LOG(7, "tessel", "f", "no record");
  TESSEL_TRACE("tessel", 7, "still traced");
  // The enabled level is inclusive, so 7 passes at 7. The log macro adds no trace line of its own,
  // which leaves one.
  EXPECT_EQ(traces.Lines().size(), 1u);
}

TEST_F(LogSiteTest, TraceLineFormat) {
  tessel_test::TraceCapture traces;
  plinth::debug::SetTraceEnabled("tessel", 6);
  TESSEL_TRACE("tessel", 6, "value " << 42 << " and text");
  TESSEL_TRACE("tessel", 7, "too detailed");
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "<" + std::to_string(plinth::threads::GetCurrentThreadID()) +
                          "> <tessel> <6> value 42 and text\r\n");
}

TEST_F(LogSiteTest, TraceLineEndsWithOneLineEnd) {
  tessel_test::TraceCapture traces;
  plinth::debug::SetTraceEnabled("tessel", 7);
  tessel::core::WriteTraceLine("tessel", 3, "text");
  tessel::core::WriteTraceLine("tessel", 3, "");
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    // find returns the first line end, so meeting it at size - 2 shows that there is no earlier
    // one.
    EXPECT_EQ(line.find("\r\n"), line.size() - 2);
  }
  // With empty text the space after the level stays: "<3>", the space and the line end make up the
  // six characters compared.
  EXPECT_EQ(lines[1].substr(lines[1].size() - 6), "<3> \r\n");
}

TEST_F(LogSiteTest, TraceSwitchAsksAgainOnlyWhenTheCountMoves) {
  plinth::debug::SetTraceEnabled("switch", 6);
  tessel::core::TraceSwitch traceSwitch;
  // The first pass asks; level 7 is off.
  EXPECT_FALSE(traceSwitch.IsOn("switch", 7));
  // Same count: the cached answer serves every level.
  EXPECT_FALSE(traceSwitch.IsOn("switch", 6));
  // A change to another category moves the count too, so the next call asks afresh and finds level
  // 6 on.
  plinth::debug::SetTraceEnabled("unrelated", 1);
  EXPECT_TRUE(traceSwitch.IsOn("switch", 6));
  // Level 7 was never enabled; the answer cached for level 6 is reused. A switch therefore suits
  // one fixed category and level.
  EXPECT_TRUE(traceSwitch.IsOn("switch", 7));
  plinth::debug::ClearTraceSettings();
  EXPECT_FALSE(traceSwitch.IsOn("switch", 6));

  tessel::core::TraceSwitch fresh;
  plinth::debug::SetTraceEnabled("switch", 6);
  EXPECT_TRUE(fresh.IsOn("switch", 6));
}

// Each round caches "off" in a switch, switches tracing on, and lets eight threads pass the
// switch at once: every one of them must find it on, however their refreshes interleave.
TEST_F(LogSiteTest, ThreadsPassingASwitchRightAfterAChangeAllSeeTheNewAnswer) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  tessel::core::TraceSwitch traceSwitch;
  std::atomic<int> round{0};
  std::atomic<int> passed{0};
  std::atomic<int> missed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int r = 1; r <= kRounds; ++r) {
        while (round.load() < r) std::this_thread::yield();
        if (!traceSwitch.IsOn("racing", 5)) ++missed;
        ++passed;
      }
    });
  // passed grows by eight per round, so round 3 ends at 24. Waiting for that total keeps every
  // thread out of IsOn while the settings are cleared for the next round.
  for (int r = 1; r <= kRounds; ++r) {
    plinth::debug::ClearTraceSettings();
    // The threads are all waiting for the next round number here, so this call alone refreshes the
    // switch and leaves "off" cached.
    ASSERT_FALSE(traceSwitch.IsOn("racing", 5));
    plinth::debug::SetTraceEnabled("racing", 5);
    // Stored only after tracing is on. Released any earlier, a thread could rightly read "off" and
    // still be counted as missed.
    round.store(r);
    while (passed.load() < r * kThreads) std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(missed.load(), 0);
}

// One log site reached repeatedly, as a real site is.
void LogAt(int level) { TESSEL_LOG(level, "tessel", "tessel::test::LogAt", "it failed"); }
// A second site with its own flag. The suppression test silences it for later calls; doing that to
// LogAt could cost ErrorDialogsByLevel the dialogs it counts, depending on test order.
void LogAtTwin(int level) { TESSEL_LOG(level, "tessel", "tessel::test::LogAtTwin", "it failed"); }

TEST_F(LogSiteTest, ErrorDialogsByLevel) {
  tessel_test::DialogCapture dialogs;
  LogAt(3);
  LogAt(2);
  LogAt(0);
  LogAt(4);
  LogAt(7);
  const auto shown = dialogs.Dialogs();
  // Levels 3, 2 and 0 open a dialog, while 4 and 7 do not. Level 3 is worded as an error, the two
  // lower numbers as critical.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].condition, "Logged an error.");
  EXPECT_EQ(shown[1].condition, "Logged a critical error.");
  EXPECT_EQ(shown[2].condition, "Logged a critical error.");
  for (const auto& d : shown) {
    EXPECT_EQ(d.message, "it failed\r\n");
    EXPECT_EQ(d.file, __FILE__);
    EXPECT_EQ(d.function, "tessel::test::LogAt");
    EXPECT_FALSE(d.isAssertion);
  }
}

TEST_F(LogSiteTest, DialogShowsTheRecordsShortMessage) {
  tessel_test::DialogCapture dialogs;
  const std::string message(200, 'm');
  TESSEL_LOG(3, "tessel", "tessel::test::Long", message.c_str());
  const auto shown = dialogs.Dialogs();
  ASSERT_EQ(shown.size(), 1u);
  // The dialog gets the text as cut for the record, followed by a line end: 127 + 2 = 129
  // characters from a message of 200.
  EXPECT_EQ(shown[0].message, message.substr(0, 127) + "\r\n");
}

TEST_F(LogSiteTest, SuppressedDialogStaysSilentAtItsSiteOnly) {
  tessel_test::DialogCapture dialogs(/*suppress=*/true);
  LogAtTwin(3);
  LogAtTwin(3);
  // A critical error from the same site is silenced as well, so the flag belongs to the site and
  // not to the level.
  LogAtTwin(2);
  const auto shown = dialogs.Dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].function, "tessel::test::LogAtTwin");
}

TEST_F(LogSiteTest, AssertionPassesItsTextsAsGiven) {
  tessel_test::DialogCapture dialogs;
  // Here too the macro call must directly follow the line that computes its position.
  const int line = __LINE__ + 1;
  TESSEL_ASSERTION("!service", "two matched\r\n", "tessel::test::Assertion");
  const auto shown = dialogs.Dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].condition, "!service");
  // A log site appends the line end itself, whereas an assertion text brings its own and must not
  // gain a second.
  EXPECT_EQ(shown[0].message, "two matched\r\n");
  EXPECT_EQ(shown[0].file, __FILE__);
  EXPECT_EQ(shown[0].line, line);
  EXPECT_EQ(shown[0].function, "tessel::test::Assertion");
  EXPECT_TRUE(shown[0].isAssertion);
}

}  // namespace
