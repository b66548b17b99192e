// The installer: what "TraceSyslog" switches on, and what destroying installers removes.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <boost/pointer_cast.hpp>

#include <plinth/debug/DebugDatabase.h>
#include <plinth/debug/Trace.h>
#include <plinth/debug/TraceHandler.h>

#include "tessel/debug/SyslogTraceHandler.h"
#include "tessel/debug/TraceHandlerInstaller.h"
#include "tessel_test/Wait.h"

namespace {

using plinth::debug::DebugDatabase;
using tessel::debug::SyslogTraceHandler;
using tessel::debug::TraceHandlerInstaller;

// Serves only as a previous master handler whose identity can be compared; the lines do not
// matter.
class NullHandler : public plinth::debug::TraceHandler {
 public:
  void HandleTrace(const plinth::UTF8String&) override {}
};

// The host's own handler: counts the lines it is handed.
class CountingHandler : public plinth::debug::TraceHandler {
 public:
  void HandleTrace(const plinth::UTF8String&) override { ++mLines; }
  std::size_t Lines() const { return mLines.load(); }

 private:
  // Atomic because the threads of TraceWhile call HandleTrace at the same time.
  std::atomic<std::size_t> mLines{0};
};

// Runs `action` once four threads are tracing; each goes on until the action is done and it has
// traced 500 lines. Returns how many lines were traced.
std::size_t TraceWhile(const std::function<void()>& action) {
  constexpr int kThreads = 4;
  constexpr std::size_t kLinesEach = 500;
  std::atomic<int> tracing{0};
  std::atomic<bool> acted{false};
  std::atomic<std::size_t> traced{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      std::size_t lines = 0;
      for (; lines < kLinesEach || !acted; ++lines) {
        plinth::debug::Trace("a host line\r\n");
        // Counted only after the first line has gone through, so the action starts with all four
        // threads inside the loop.
        if (lines == 0) ++tracing;
      }
      traced += lines;
    });
  // A failure here must not leave the function: the threads still have to be told to stop and be
  // joined, since destroying a joinable std::thread ends the process.
  EXPECT_TRUE(tessel_test::WaitFor([&] { return tracing == kThreads; }));
  action();
  acted = true;
  // Each thread adds its own count just before it ends, so the total is complete only after the
  // joins.
  for (std::thread& thread : threads) thread.join();
  return traced;
}

class TraceHandlerInstallerTest : public ::testing::Test {
 protected:
  // The master handler belongs to the whole process. One left by an earlier test would become the
  // base of the handlers installed here and spoil the comparisons.
  void SetUp() override { ASSERT_FALSE(plinth::debug::GetMasterTraceHandler()); }
  void TearDown() override {
    // Installers local to a test are already destroyed at this point. What remains are handlers
    // the test installed itself, or ones left by a failed check; both the entry and the handlers
    // must go before the next SetUp.
    DebugDatabase::Instance().RemoveEntry("TraceSyslog");
    while (plinth::debug::GetMasterTraceHandler()) plinth::debug::RemoveMasterTraceHandler();
  }
};

TEST_F(TraceHandlerInstallerTest, NothingInstalledWithoutACollector) {
  const auto previous = boost::make_shared<NullHandler>();
  plinth::debug::InstallMasterTraceHandler(previous);
  // The null pointer stands for a missing entry, "" for one that is present but empty. The cast
  // gives both elements the same type, without which the list's type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value != nullptr)
      DebugDatabase::Instance().SetEntry("TraceSyslog", value);
    else
      DebugDatabase::Instance().RemoveEntry("TraceSyslog");
    {
      TraceHandlerInstaller installer;
      EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), previous);
    }
    // Destroying it removed nothing.
    EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), previous);
  }
}

TEST_F(TraceHandlerInstallerTest, CollectorInstallsAHandlerOverThePreviousOne) {
  const auto previous = boost::make_shared<NullHandler>();
  plinth::debug::InstallMasterTraceHandler(previous);
  DebugDatabase::Instance().SetEntry("TraceSyslog", "127.0.0.1");
  {
    TraceHandlerInstaller installer;
    const auto syslog =
        boost::dynamic_pointer_cast<SyslogTraceHandler>(plinth::debug::GetMasterTraceHandler());
    ASSERT_TRUE(syslog);
    // The new handler must point to the one it was put on top of, or lines would stop reaching it.
    EXPECT_EQ(syslog->GetBaseTraceHandler(), previous.get());
    // Read once: a later change does not touch this installer.
    DebugDatabase::Instance().RemoveEntry("TraceSyslog");
    EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), syslog);
  }
  EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), previous);
}

TEST_F(TraceHandlerInstallerTest, BlankCollectorNameIsTakenVerbatim) {
  DebugDatabase::Instance().SetEntry("TraceSyslog", "   ");
  TraceHandlerInstaller installer;
  const auto syslog =
      boost::dynamic_pointer_cast<SyslogTraceHandler>(plinth::debug::GetMasterTraceHandler());
  // Three blanks count as a collector name: they are neither trimmed nor taken for an empty entry,
  // so a handler is installed.
  ASSERT_TRUE(syslog);
  EXPECT_EQ(syslog->GetBaseTraceHandler(), nullptr);
  // Lines for a collector that cannot be resolved are lost inside the handler.
  syslog->HandleTrace("line\r\n");
}

TEST_F(TraceHandlerInstallerTest, CopiesShareTheHandlerAndTheFirstDestroyedRemovesIt) {
  DebugDatabase::Instance().SetEntry("TraceSyslog", "127.0.0.1");
  auto original = std::make_unique<TraceHandlerInstaller>();
  // A weak pointer, so that the test does not keep the handler alive itself. expired() then shows
  // when the last installer has let go of it.
  boost::weak_ptr<plinth::debug::TraceHandler> handler(plinth::debug::GetMasterTraceHandler());
  ASSERT_TRUE(boost::dynamic_pointer_cast<SyslogTraceHandler>(handler.lock()));
  // Without the entry, the installer made for the assignment below brings no handler of its own,
  // and the test deals with a single one.
  DebugDatabase::Instance().RemoveEntry("TraceSyslog");
  auto copy = std::make_unique<TraceHandlerInstaller>(*original);
  auto assigned = std::make_unique<TraceHandlerInstaller>();  // installs nothing
  *assigned = *original;

  // Destroying any one of the three takes the handler off, but the other two still own it. It is
  // freed only when the last of them goes.
  original.reset();
  EXPECT_FALSE(plinth::debug::GetMasterTraceHandler());
  EXPECT_FALSE(handler.expired());
  copy.reset();
  EXPECT_FALSE(plinth::debug::GetMasterTraceHandler());
  EXPECT_FALSE(handler.expired());
  assigned.reset();
  EXPECT_TRUE(handler.expired());
}

TEST_F(TraceHandlerInstallerTest, ASecondCopyDestroyedLeavesTheHostsHandlerInstalled) {
  const auto host = boost::make_shared<CountingHandler>();
  plinth::debug::InstallMasterTraceHandler(host);
  DebugDatabase::Instance().SetEntry("TraceSyslog", "127.0.0.1");
  std::size_t traced = 0;
  // The entry stays set, yet copying installs nothing more: the three installers share one handler
  // on top of the host's.
  auto original = std::make_unique<TraceHandlerInstaller>();
  auto copy = std::make_unique<TraceHandlerInstaller>(*original);
  auto assigned = std::make_unique<TraceHandlerInstaller>(*original);
  // Both sides already share the same handler, so this assignment swaps it for itself while lines
  // are passing through it.
  traced += TraceWhile([&] { *assigned = *copy; });
  traced += TraceWhile([&] { copy.reset(); });
  EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), host);
  // The handler is already off, so these two must remove nothing. If either simply took off the
  // topmost handler, the host's own would go, and the count at the end would fall short.
  traced += TraceWhile([&] {
    original.reset();
    assigned.reset();
  });
  EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), host);
  // No change this time: the lines show that the host's handler still receives after the last
  // installer is gone.
  traced += TraceWhile([] {});
  // Every line reached the host's handler, through the syslog handler or directly.
  EXPECT_EQ(host->Lines(), traced);
}

TEST_F(TraceHandlerInstallerTest, InstallersDestroyedOutOfOrderRemoveTheirOwnHandlers) {
  const auto host = boost::make_shared<CountingHandler>();
  plinth::debug::InstallMasterTraceHandler(host);
  DebugDatabase::Instance().SetEntry("TraceSyslog", "127.0.0.1");
  std::size_t traced = 0;
  // Both orders run over the same host handler, so the first round must leave it as the only one
  // for the second.
  for (bool firstGoesFirst : {true, false}) {
    std::unique_ptr<TraceHandlerInstaller> first, second;
    traced += TraceWhile([&] { first = std::make_unique<TraceHandlerInstaller>(); });
    // Holding both handlers until the end of the round keeps their addresses from being reused, so
    // the comparisons below cannot mistake a new handler for an old one.
    const auto firstHandler = plinth::debug::GetMasterTraceHandler();
    traced += TraceWhile([&] { second = std::make_unique<TraceHandlerInstaller>(); });
    const auto secondHandler = plinth::debug::GetMasterTraceHandler();
    ASSERT_NE(firstHandler, host);
    ASSERT_NE(secondHandler, firstHandler);
    // References, so that reset() acts on the installers themselves.
    auto& goesFirst = firstGoesFirst ? first : second;
    auto& goesLast = firstGoesFirst ? second : first;
    traced += TraceWhile([&] { goesFirst.reset(); });
    // The other stays master; the second still passes lines down to the host's handler through
    // the first one's handler, which lives on for it.
    EXPECT_EQ(plinth::debug::GetMasterTraceHandler(),
              firstGoesFirst ? secondHandler : firstHandler);
    // The last installer must bring back the host's handler directly, although in the first order
    // its handler sits on one whose installer is already gone.
    traced += TraceWhile([&] { goesLast.reset(); });
    EXPECT_EQ(plinth::debug::GetMasterTraceHandler(), host);
  }
  traced += TraceWhile([] {});
  EXPECT_EQ(host->Lines(), traced);
}

}  // namespace
