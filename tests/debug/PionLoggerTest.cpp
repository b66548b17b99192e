// pion's logger, bridged into log records, trace lines and error dialogs.
#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <string>

#include <pion/logger.hpp>
#include <plinth/debug/Trace.h>
#include <plinth/threads/Thread.h>

#include "tessel_test/Capture.h"

namespace {

using tessel_test::TextOf;

// Gives the start of the trace line expected for the calling thread, so it has to be called on the
// thread that logged. For level 6 on thread 42 the result is "<42> <tessel> <6> ".
std::string TracePrefix(int level) {
  return "<" + std::to_string(plinth::threads::GetCurrentThreadID()) + "> <tessel> <" +
         std::to_string(level) + "> ";
}

class PionLoggerTest : public ::testing::Test {
 protected:
  // Trace settings outlive a test, so they are cleared before and after each one. A level left
  // switched on would put lines into the test that expects none.
  void SetUp() override { plinth::debug::ClearTraceSettings(); }
  void TearDown() override { plinth::debug::ClearTraceSettings(); }
};

TEST_F(PionLoggerTest, DebugMessageMakesOneRecordOnly) {
  tessel_test::RecordCapture records;
  tessel_test::TraceCapture traces;
  tessel_test::DialogCapture dialogs;
  pion::logger("server-log").log(plinth::logging::kLogLevelDebug, "Starting server on port 8080");

  const auto captured = records.Records();
  ASSERT_EQ(captured.size(), 1u);
  const auto& r = *captured[0];
  EXPECT_EQ(r.level, plinth::logging::kLogLevelDebug);
  // A debug record carries no stack: each frame is null. The next test checks the other side,
  // where levels 3 and below fill at least the first frame.
  for (void* frame : r.stackFrames) EXPECT_EQ(frame, nullptr);
  EXPECT_STREQ(r.category, "tessel");
  EXPECT_STREQ(r.file, pion::kLoggerHeader);
  EXPECT_STREQ(r.function, "pion::logger::log");
  EXPECT_GT(r.line, 0);
  EXPECT_STREQ(r.tags[0].key, "name");
  EXPECT_EQ(TextOf(r.tags[0].value), "server-log");
  EXPECT_STREQ(r.tags[1].key, "msg");
  EXPECT_EQ(TextOf(r.tags[1].value), "Starting server on port 8080");
  // An empty key with an empty value follows the last tag in use, so this record has exactly the
  // two tags above.
  EXPECT_EQ(r.tags[2].key[0], '\0');
  EXPECT_TRUE(r.tags[2].value.empty());
  EXPECT_STREQ(r.message, "server");
  EXPECT_TRUE(traces.Lines().empty());
  EXPECT_TRUE(dialogs.Dialogs().empty());
}

TEST_F(PionLoggerTest, ErrorsRaiseTheirDialogs) {
  tessel_test::RecordCapture records;
  tessel_test::DialogCapture dialogs;
  pion::logger logger;
  struct Case {
    int level;
    const char* condition;  // null: no dialog
  };
  const Case cases[] = {{3, "Logged an error."},
                        {2, "Logged a critical error."},
                        {1, "Logged a critical error."},
                        {0, "Logged a critical error."},
                        {4, nullptr},
                        {6, nullptr}};
  std::size_t expectedDialogs = 0;
  for (const Case& c : cases) {
    logger.log(static_cast<plinth::logging::LogLevel>(c.level), "failed");
    // The capture keeps the records of earlier cases too, so the one just logged is the last.
    const auto record = records.Records().back();
    EXPECT_EQ(record->stackFrames[0] != nullptr, c.level <= 3) << c.level;
    const auto shown = dialogs.Dialogs();
    if (c.condition == nullptr) {
      EXPECT_EQ(shown.size(), expectedDialogs) << c.level;
      continue;
    }
    // Dialogs add up over the cases: the first four raise the count from 1 to 4, and levels 4 and
    // 6 must leave it at 4. The assertion ends the test before back() could be called on an empty
    // list.
    ASSERT_EQ(shown.size(), ++expectedDialogs) << c.level;
    const auto& d = shown.back();
    EXPECT_EQ(d.condition, c.condition);
    // The dialog shows only the record's message with a line end; the name and msg tags are not
    // part of it.
    EXPECT_EQ(d.message, "server\r\n");
    EXPECT_EQ(d.file, pion::kLoggerHeader);
    EXPECT_EQ(d.line, record->line);
    EXPECT_EQ(d.function, "pion::logger::log");
    EXPECT_FALSE(d.isAssertion);
  }
}

TEST_F(PionLoggerTest, TracedWithoutLogging) {
  plinth::logging::SetLogSink({});
  tessel_test::TraceCapture traces;
  plinth::debug::SetTraceEnabled("tessel", 7);
  // The explicit length 3 keeps the NUL and the "b" in the string; built from the literal alone it
  // would end after "a". The line expected below has no CR LF for the same reason: whatever is
  // streamed after the NUL is not read.
  pion::logger("http").log(plinth::logging::kLogLevelInformation, std::string("a\0b", 3));
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The whole message is streamed; the core library reads the line up to its first NUL.
  EXPECT_EQ(lines[0], TracePrefix(6) + "server, name: http, msg: a");
}

TEST_F(PionLoggerTest, OneCachedTraceAnswerServesEveryLevel) {
  tessel_test::TraceCapture traces;
  tessel_test::DialogCapture dialogs;
  pion::logger logger;
  plinth::debug::SetTraceEnabled("tessel", 6);
  // Refreshed at level 7, which is off: level 3 is then not traced either.
  logger.log(plinth::logging::kLogLevelDebug, "one");
  // Level 3 lies within the enabled 6, so asking for it directly would be answered with yes. No
  // line appears because the answer given for the debug call before it is used again, which is why
  // the debug call has to come first.
  logger.log(plinth::logging::kLogLevelError, "two");
  EXPECT_TRUE(traces.Lines().empty());
  plinth::debug::SetTraceEnabled("tessel", 7);
  // After the change of settings this call fetches a new answer, now yes, and the error call after
  // it shares that answer. Each line still shows its own level, 7 and 3.
  logger.log(plinth::logging::kLogLevelDebug, "three");
  logger.log(plinth::logging::kLogLevelError, "four");
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], TracePrefix(7) + "server, name: pion, msg: three\r\n");
  EXPECT_EQ(lines[1], TracePrefix(3) + "server, name: pion, msg: four\r\n");
}

TEST_F(PionLoggerTest, NamesOfTheConstructors) {
  EXPECT_EQ(pion::logger().name, "pion");
  // A logger made from a number has an empty name, not the "pion" of the default constructor.
  EXPECT_EQ(pion::logger(42).name, "");
  EXPECT_EQ(pion::logger(std::string("x")).name, "x");
  pion::logger copy(pion::logger(std::string("copied")));
  EXPECT_EQ(copy.name, "copied");
  pion::logger assigned;
  assigned = copy;
  EXPECT_EQ(assigned.name, "copied");
  // The reference makes the next assignment a self-assignment, which must leave the name as it
  // was.
  pion::logger& same = assigned;
  assigned = same;
  EXPECT_EQ(assigned.name, "copied");
  EXPECT_TRUE(static_cast<bool>(assigned));
  pion::logger::shutdown();

  tessel_test::TraceCapture traces;
  plinth::debug::SetTraceEnabled("tessel", 7);
  // Logging still works after shutdown(). The empty name leaves nothing between "name: " and the
  // comma.
  pion::logger(0).log(plinth::logging::kLogLevelDebug, "m");
  const auto lines = traces.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], TracePrefix(7) + "server, name: , msg: m\r\n");
}

}  // namespace
