// Logging, trace, assertion dialogs, the debug database and the host's settings.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <plinth/config/Client.h>
#include <plinth/debug/Assert.h>
#include <plinth/debug/DebugDatabase.h>
#include <plinth/debug/StackTrace.h>
#include <plinth/debug/Trace.h>
#include <plinth/debug/TraceHandler.h>
#include <plinth/logging/Logging.h>
#include <plinth/serialization/VariantObject.h>
#include "tessel_test/Capture.h"

namespace debug = plinth::debug;

namespace {

using tessel_test::RecordingTraceHandler;

TEST(TraceSettings, EnabledCategoriesLevelsAndInheritance) {
  // Trace settings belong to the whole process, so anything an earlier test set is cleared first;
  // with nothing set, even level 1 is off.
  debug::ClearTraceSettings();
  EXPECT_FALSE(debug::TraceEnabled("alpha", 1, true));
  debug::SetTraceEnabled("alpha", 4);
  debug::SetTraceEnabled("alpha::beta", 7);
  // One query and its expected answer; level is the level asked about, which passes when it is at
  // or below the one in force for the category.
  struct Case {
    const char* category;
    int level;
    bool inherit;
    bool expected;
  };
  // alpha::gamma has no setting of its own: with inheritance it takes alpha's 4, without it stays
  // off. alpha::beta::x takes 7 from its nearest parent, so 6 passes although alpha stops at 4.
  // alphabet merely starts with the same letters; a parent ends at a "::", so nothing is
  // inherited.
  const Case cases[] = {
      {"alpha", 4, true, true},          {"alpha", 5, true, false},
      {"alpha::beta", 7, false, true},   {"alpha::gamma", 4, true, true},
      {"alpha::gamma", 4, false, false}, {"alpha::gamma::delta", 3, true, true},
      {"alpha::beta::x", 6, true, true}, {"alphabet", 1, true, false},
      {"omega", 1, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(debug::TraceEnabled(c.category, c.level, c.inherit), c.expected)
        << c.category << " " << c.level;
  // A null category is answered with false even while settings exist.
  EXPECT_FALSE(debug::TraceEnabled(nullptr, 1, true));
  debug::ClearTraceSettings();
  EXPECT_FALSE(debug::TraceEnabled("alpha", 1, true));
}

TEST(TraceSettings, EveryChangeIncrementsTheChangeCount) {
  // Other tests in the process change settings too, so the counts are compared with this starting
  // value and not with zero.
  const int start = debug::TraceChangeCount();
  debug::SetTraceEnabled("counted", 3);
  EXPECT_EQ(debug::TraceChangeCount(), start + 1);
  debug::ClearTraceSettings();
  EXPECT_EQ(debug::TraceChangeCount(), start + 2);
  // Asking is not a change: the count stays at start + 2 after this query.
  EXPECT_FALSE(debug::TraceEnabled("counted", 1, true));
  EXPECT_EQ(debug::TraceChangeCount(), start + 2);
}

TEST(MasterTraceHandler, InstallPassesLinesAndRemoveRestoresThePrevious) {
  auto first = boost::make_shared<RecordingTraceHandler>();
  auto second = boost::make_shared<RecordingTraceHandler>();
  // Whatever handler the process already has, possibly none, is the baseline that the last removal
  // must bring back.
  const boost::shared_ptr<debug::TraceHandler> before = debug::GetMasterTraceHandler();
  // Installing returns the handler that was master until now, and the new one is stacked on top of
  // it.
  EXPECT_EQ(debug::InstallMasterTraceHandler(first), before);
  debug::Trace("one\r\n");
  EXPECT_EQ(debug::InstallMasterTraceHandler(second), first);
  EXPECT_EQ(debug::GetMasterTraceHandler(), second);
  debug::Trace("two\r\n");
  // Without an argument the current master is taken off, so first is uncovered and receives
  // "three".
  debug::RemoveMasterTraceHandler();
  EXPECT_EQ(debug::GetMasterTraceHandler(), first);
  debug::Trace("three\r\n");
  debug::RemoveMasterTraceHandler();
  EXPECT_EQ(debug::GetMasterTraceHandler(), before);
  // A line goes to the master alone, with its line ending intact: first misses "two" because
  // second covered it then.
  EXPECT_EQ(first->Lines(), (std::vector<std::string>{"one\r\n", "three\r\n"}));
  EXPECT_EQ(second->Lines(), (std::vector<std::string>{"two\r\n"}));
}

TEST(MasterTraceHandler, AGivenHandlerIsRemovedWhereverItStandsAndOnlyOnce) {
  auto host = boost::make_shared<RecordingTraceHandler>();
  auto a = boost::make_shared<RecordingTraceHandler>();
  auto b = boost::make_shared<RecordingTraceHandler>();
  const boost::shared_ptr<debug::TraceHandler> before = debug::GetMasterTraceHandler();
  debug::InstallMasterTraceHandler(host);
  debug::InstallMasterTraceHandler(a);
  debug::InstallMasterTraceHandler(b);
  // Out of order: the one below goes, the master stays.
  debug::RemoveMasterTraceHandler(a);
  EXPECT_EQ(debug::GetMasterTraceHandler(), b);
  // a has already left the stack, so removing it again must change nothing, least of all take off
  // b.
  debug::RemoveMasterTraceHandler(a);
  EXPECT_EQ(debug::GetMasterTraceHandler(), b);
  // With a gone from the middle, b stands directly on host, which therefore becomes master.
  debug::RemoveMasterTraceHandler(b);
  EXPECT_EQ(debug::GetMasterTraceHandler(), host);
  // Neither removal again touches the host's handler.
  debug::RemoveMasterTraceHandler(b);
  debug::RemoveMasterTraceHandler(a);
  EXPECT_EQ(debug::GetMasterTraceHandler(), host);
  debug::Trace("line\r\n");
  EXPECT_EQ(host->Lines(), (std::vector<std::string>{"line\r\n"}));
  debug::RemoveMasterTraceHandler(host);
  EXPECT_EQ(debug::GetMasterTraceHandler(), before);
}

TEST(MasterTraceHandler, LinesFromManyThreadsWhileHandlersChange) {
  auto handler = boost::make_shared<RecordingTraceHandler>();
  debug::InstallMasterTraceHandler(handler);
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop) {
      // The same handler is stacked on itself, so it is the master before, during and after each
      // swap. That makes the final count exact: no line may be lost or delivered twice.
      debug::InstallMasterTraceHandler(handler);
      debug::RemoveMasterTraceHandler();
    }
  });
  std::vector<std::thread> tracers;
  for (int t = 0; t < 4; ++t)
    tracers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) debug::Trace("line\r\n");
    });
  for (std::thread& t : tracers) t.join();
  // The changer is stopped only after the tracers have finished, so the swaps overlap the tracing.
  // It is joined before the last removal, so that its own install and remove pairs are complete by
  // then.
  stop = true;
  changer.join();
  debug::RemoveMasterTraceHandler();
  // Four threads with 2000 lines each.
  EXPECT_EQ(handler->Lines().size(), 8000u);
  // Once removed, the library holds no reference, whichever threads traced through it.
  boost::weak_ptr<RecordingTraceHandler> watch = handler;
  handler.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(MasterTraceHandler, AHandlerMayRemoveItselfWhileHandlingALine) {
  struct SelfRemoving : debug::TraceHandler {
    void HandleTrace(const plinth::UTF8String&) override {
      ++calls;
      // This runs inside the Trace call that delivers the line, so removal has to work while a
      // delivery is in progress.
      debug::RemoveMasterTraceHandler();
    }
    int calls = 0;
  };
  const auto before = debug::GetMasterTraceHandler();
  // This reference keeps the handler alive after it has removed itself, so calls can still be read
  // below.
  auto handler = boost::make_shared<SelfRemoving>();
  debug::InstallMasterTraceHandler(handler);
  debug::Trace("first\r\n");
  EXPECT_EQ(debug::GetMasterTraceHandler(), before);
  EXPECT_EQ(handler->calls, 1);
}

TEST(AssertDialog, HandlerIsCalledAndPreviousReturned) {
  // Keeps copies of the arguments as strings, so the checks do not depend on the pointers after
  // the handler returns.
  struct Seen {
    std::string condition, message, file, function;
    int line = 0;
    bool isAssertion = false;
    int calls = 0;
  } seen;
  // The handler captures seen by reference and so must be uninstalled before this test returns.
  auto previous = debug::SetAssertDialogHandler([&](bool& disabled, const char* condition,
                                                    const char* message, const char* file, int line,
                                                    const char* function, bool isAssertion) {
    ++seen.calls;
    seen.condition = condition;
    seen.message = message;
    seen.file = file;
    seen.line = line;
    seen.function = function;
    seen.isAssertion = isAssertion;
    // disabled refers to the caller's own flag, so the choice is still there on the next call from
    // the same site.
    disabled = true;  // "don't show again"
    // The handler's answer becomes the result of BreakAfterAssertDialog.
    return true;
  });
  // Stops the test here if there was no earlier handler, since previous is called directly further
  // down.
  ASSERT_TRUE(previous);
  bool disabled = false;
  EXPECT_TRUE(debug::BreakAfterAssertDialog(disabled, "x > 0", "bad x", "f.cpp", 12, "F", true));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.condition, "x > 0");
  EXPECT_EQ(seen.message, "bad x");
  EXPECT_EQ(seen.file, "f.cpp");
  EXPECT_EQ(seen.line, 12);
  EXPECT_EQ(seen.function, "F");
  EXPECT_TRUE(seen.isAssertion);
  EXPECT_TRUE(disabled);
  // A suppressed site shows nothing.
  EXPECT_FALSE(debug::BreakAfterAssertDialog(disabled, "x > 0", "bad x", "f.cpp", 12, "F", true));
  EXPECT_EQ(seen.calls, 1);

  // Puts the earlier handler back while seen still exists, and gets the test's own handler in
  // return.
  auto mine = debug::SetAssertDialogHandler(previous);
  EXPECT_TRUE(mine);
  // A new flag is needed: disabled is true by now and would suppress the dialog before any handler
  // ran.
  bool fresh = false;
  // The default dialog only writes a line and does not ask to break.
  EXPECT_FALSE(previous(fresh, "c", "m (expected output)", "f", 1, "g", false));
  EXPECT_FALSE(
      debug::BreakAfterAssertDialog(fresh, "c", "m (expected output)", "f", 1, "g", false));
  EXPECT_EQ(seen.calls, 1);
}

TEST(Debugger, NotAttachedUnderTheTestRunner) {
  // The suite does not run under a debugger; a traced run would report true.
  EXPECT_FALSE(debug::IsDebuggerAttached());
}

TEST(DebugDatabase, SetGetRemove) {
  auto& db = debug::DebugDatabase::Instance();
  // A missing key yields the caller's fallback; the same answer after RemoveEntry shows that the
  // key is really gone and not left empty.
  EXPECT_EQ(db.GetEntry("plinth.test.key", "fallback"), "fallback");
  db.SetEntry("plinth.test.key", "value");
  EXPECT_EQ(db.GetEntry("plinth.test.key", "fallback"), "value");
  db.RemoveEntry("plinth.test.key");
  EXPECT_EQ(db.GetEntry("plinth.test.key", "fallback"), "fallback");
}

TEST(Logging, RecordsReachTheSinkWhileOneIsInstalled) {
  EXPECT_FALSE(plinth::logging::LoggingIsEnabled());
  std::atomic<int> received{0};
  // The sink's lambda holds a copy of this token, so watch expires exactly when the last copy of
  // the sink is destroyed.
  auto token = boost::make_shared<int>(0);
  boost::weak_ptr<int> watch = token;
  plinth::logging::SetLogSink(
      [&received, token](const boost::shared_ptr<plinth::logging::LogMessage>& record) {
        // Counts only records carrying the test's own mark. The counter is atomic because four
        // threads log at once.
        if (record->line == 42) ++received;
      });
  // Drops the test's reference, leaving the token owned by the sink alone.
  token.reset();
  EXPECT_TRUE(plinth::logging::LoggingIsEnabled());
  boost::shared_ptr<plinth::logging::LogMessage> record(new plinth::logging::LogMessage);
  record->line = 42;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) plinth::logging::Log(record);
    });
  for (std::thread& t : threads) t.join();
  // 4 threads times 100 records; the count is read straight after the joins, so each record must
  // have reached the sink by the time Log returns.
  EXPECT_EQ(received.load(), 400);
  plinth::logging::SetLogSink(nullptr);
  EXPECT_FALSE(plinth::logging::LoggingIsEnabled());
  EXPECT_TRUE(watch.expired());  // the sink is released at once
  // Logging with no sink installed is allowed and drops the record, so the count stays at 400.
  plinth::logging::Log(record);
  EXPECT_EQ(received.load(), 400);
}

TEST(StackTrace, FillsFramesUpToTheCount) {
  // Starts out all null, so a non-null entry below proves that the call filled it.
  void* frames[10] = {};
  const std::size_t n = debug::GenerateStackTrace(frames, 10, 0);
  EXPECT_GT(n, 0u);
  EXPECT_LE(n, 10u);
  for (std::size_t i = 0; i < n; ++i) EXPECT_NE(frames[i], nullptr);
  void* one[1] = {};
  // The stack is deeper than one frame, but the result is capped at the size of the array.
  EXPECT_EQ(debug::GenerateStackTrace(one, 1, 0), 1u);
  // Skipping more frames than the stack has gives zero.
  EXPECT_EQ(debug::GenerateStackTrace(frames, 10, 1000), 0u);
}

TEST(ClientIdentity, NameAndVersion) {
  plinth::config::SetClientVersion(u"1.2");
  plinth::config::SetClientName(u"My Host");
  EXPECT_TRUE(plinth::config::IsClientNameInitialized());
  EXPECT_EQ(plinth::config::GetClientName(), u"My Host");
  EXPECT_EQ(plinth::config::GetClientVersion(), u"1.2");
}

TEST(VariantObject, AddFindAndGet) {
  using plinth::serialization::VariantObject;
  boost::any object = VariantObject();
  plinth::serialization::AddToObject(object, "a", boost::any(1));
  // Adding an existing name replaces its value, so the lookup below finds 2 and not 1.
  plinth::serialization::AddToObject(object, "a", boost::any(2));
  // Refers to the object inside the any without copying it, so it is valid only while object keeps
  // that value.
  const VariantObject& properties = boost::any_cast<const VariantObject&>(object);
  EXPECT_TRUE(plinth::serialization::ObjectHasProperty(properties, "a", false));
  EXPECT_FALSE(plinth::serialization::ObjectHasProperty(properties, "b", false));
  auto value = plinth::serialization::GetVariantInObject(properties, "a");
  // A missing property gives an empty result, as "b" does below, so this is checked before the
  // value is dereferenced.
  ASSERT_TRUE(value);
  EXPECT_EQ(boost::any_cast<int>(*value), 2);
  EXPECT_FALSE(plinth::serialization::GetVariantInObject(properties, "b"));
  // The any holds an int, so AddToObject throws and does not turn it into an object.
  boost::any notAnObject = 5;
  EXPECT_THROW(plinth::serialization::AddToObject(notAnObject, "a", boost::any(1)),
               boost::bad_any_cast);
}

}  // namespace
