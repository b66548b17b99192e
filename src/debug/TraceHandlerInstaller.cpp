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
    boost::shared_ptr<plinth::debug::TraceHandler> previous =
        plinth::debug::GetMasterTraceHandler();
    plinth::debug::TraceHandler* const base = previous.get();
    // The handler passes every line on to the handler below it, which may be taken out of the
    // chain (its own installer destroyed first) while this one is still master: it lives as long
    // as the handler that holds its address.
    mSyslogHandler =
        boost::shared_ptr<SyslogTraceHandler>(new SyslogTraceHandler(host, kSyslogPort, base),
                                              [previous](SyslogTraceHandler* handler) mutable {
                                                delete handler;
                                                previous.reset();
                                              });
    plinth::debug::InstallMasterTraceHandler(mSyslogHandler);
    mInstalled = true;
  }
  mCoreInstaller = boost::shared_ptr<plinth::debug::TraceHandlerInstaller>(
      new plinth::debug::TraceHandlerInstaller());
}

TraceHandlerInstaller::TraceHandlerInstaller(const TraceHandlerInstaller& other) = default;

TraceHandlerInstaller& TraceHandlerInstaller::operator=(const TraceHandlerInstaller& other) {
  // An installer given another's value lets go of its own first, as its destruction would.
  if (this != &other && mSyslogHandler != other.mSyslogHandler) RemoveOwnHandler();
  mSyslogHandler = other.mSyslogHandler;
  mCoreInstaller = other.mCoreInstaller;
  mInstalled = other.mInstalled;
  return *this;
}

TraceHandlerInstaller::~TraceHandlerInstaller() {
  // The core library stops calling the handler before this installer lets it go.
  RemoveOwnHandler();
  mCoreInstaller.reset();
  mSyslogHandler.reset();
}

void TraceHandlerInstaller::RemoveOwnHandler() {
  // Only this installer's handler, wherever it stands in the chain, and only once for all the
  // copies: once removed it is no longer installed, and a second removal finds nothing.
  if (mInstalled) plinth::debug::RemoveMasterTraceHandler(mSyslogHandler);
}

}  // namespace tessel::debug
