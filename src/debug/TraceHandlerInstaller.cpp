#include "tessel/debug/TraceHandlerInstaller.h"

#include <plinth/utility/ImmutableString.h>

#include "core/DebugDatabaseReaders.h"
#include "tessel/debug/SyslogTraceHandler.h"

namespace tessel::debug {

namespace {
constexpr std::uint16_t kSyslogPort = 514;
}

TraceHandlerInstaller::TraceHandlerInstaller() : mInstalled(false) {
  const plinth::UTF8String collector = plinth::debug::GetDebugDatabaseString("TraceSyslog", "");
  if (!collector.empty()) {
    const plinth::utility::ImmutableString host =
        plinth::utility::ImmutableString::CreateDynamic(collector);
    const boost::shared_ptr<plinth::debug::TraceHandler> previous =
        plinth::debug::GetMasterTraceHandler();
    mSyslogHandler = boost::shared_ptr<SyslogTraceHandler>(
        new SyslogTraceHandler(host, kSyslogPort, previous.get()));
    plinth::debug::InstallMasterTraceHandler(mSyslogHandler);
    mInstalled = true;
  }
  mCoreInstaller = boost::shared_ptr<plinth::debug::TraceHandlerInstaller>(
      new plinth::debug::TraceHandlerInstaller());
}

TraceHandlerInstaller::TraceHandlerInstaller(const TraceHandlerInstaller& other) = default;
TraceHandlerInstaller& TraceHandlerInstaller::operator=(const TraceHandlerInstaller& other) = default;

TraceHandlerInstaller::~TraceHandlerInstaller() {
  // The core library stops calling the handler before this installer lets it go.
  if (mInstalled) plinth::debug::RemoveMasterTraceHandler();
  mCoreInstaller.reset();
  mSyslogHandler.reset();
}

}  // namespace tessel::debug
