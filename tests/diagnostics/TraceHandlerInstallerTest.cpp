// The installer: what "TraceSyslog" switches on, and what destroying installers removes.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>

#include <plinth/debug/DebugDatabase.h>
#include <plinth/debug/TraceHandler.h>

#include "tessel/debug/SyslogTraceHandler.h"
#include "tessel/debug/TraceHandlerInstaller.h"

namespace {

using plinth::debug::DebugDatabase;
using tessel::debug::SyslogTraceHandler;
using tessel::debug::TraceHandlerInstaller;

// Checks which master trace handler is current while TraceHandlerInstaller objects live and after
// they are destroyed, with NullHandler standing for a handler that was there first. The
// "TraceSyslog" entry and the master handler are state shared between tests, so the fixture
// demands that no handler is set beforehand and clears both afterwards. Each test fixes the entry
// before it constructs an installer, because the value is read at that moment.
class NullHandler : public plinth::debug::TraceHandler {
 public:
  void HandleTrace(const plinth::UTF8String&) override {}
};

class TraceHandlerInstallerTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on top of a handler that an earlier test
  // left behind.
  void SetUp() override { ASSERT_FALSE(plinth::debug::GetMasterTraceHandler()); }
  void TearDown() override {
    DebugDatabase::Instance().RemoveEntry("TraceSyslog");
    while (plinth::debug::GetMasterTraceHandler()) plinth::debug::RemoveMasterTraceHandler();
  }
};

TEST_F(TraceHandlerInstallerTest, NothingInstalledWithoutACollector) {
  const auto previous = boost::make_shared<NullHandler>();
  plinth::debug::InstallMasterTraceHandler(previous);
  // The null element means that the entry is absent. Its cast is needed because a braced list must
  // deduce to one element type.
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
    // The base handler is returned as a raw pointer, so it is compared with the address that
    // `previous` owns.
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
  ASSERT_TRUE(syslog);
  // No handler was installed before this one, so there is no base to pass lines to.
  EXPECT_EQ(syslog->GetBaseTraceHandler(), nullptr);
  // Lines for a collector that cannot be resolved are lost inside the handler.
  syslog->HandleTrace("line\r\n");
}

TEST_F(TraceHandlerInstallerTest, CopiesShareTheHandlerAndTheFirstDestroyedRemovesIt) {
  DebugDatabase::Instance().SetEntry("TraceSyslog", "127.0.0.1");
  auto original = std::make_unique<TraceHandlerInstaller>();
  // Held weakly so that the test does not keep the handler alive; expired() then tells when the
  // last installer has let go.
  boost::weak_ptr<plinth::debug::TraceHandler> handler(plinth::debug::GetMasterTraceHandler());
  ASSERT_TRUE(boost::dynamic_pointer_cast<SyslogTraceHandler>(handler.lock()));
  // With the entry gone, `assigned` starts without a handler, so whatever it holds later came from
  // the assignment.
  DebugDatabase::Instance().RemoveEntry("TraceSyslog");
  auto copy = std::make_unique<TraceHandlerInstaller>(*original);
  auto assigned = std::make_unique<TraceHandlerInstaller>();  // installs nothing
  *assigned = *original;

  // This takes the handler out of the master position, yet the two remaining installers still own
  // it.
  original.reset();
  EXPECT_FALSE(plinth::debug::GetMasterTraceHandler());
  EXPECT_FALSE(handler.expired());
  copy.reset();
  EXPECT_FALSE(plinth::debug::GetMasterTraceHandler());
  EXPECT_FALSE(handler.expired());
  assigned.reset();
  EXPECT_TRUE(handler.expired());
}

}  // namespace
