#pragma once
// Receivers of trace lines and the master handler slot.
#include <boost/shared_ptr.hpp>

#include <plinth/Export.h>
#include <plinth/Strings.h>

namespace plinth::debug {

// A handler receives every finished trace line on the tracing thread; it must be quick and must
// not trace itself.
class PLINTH_EXPORT TraceHandler {
 public:
  TraceHandler() = default;
  TraceHandler(const TraceHandler&) = delete;
  TraceHandler& operator=(const TraceHandler&) = delete;
  virtual void HandleTrace(const UTF8String& line) = 0;
  virtual ~TraceHandler() = default;
};

// The master handler gets every line that Trace is given. Installing returns the handler that was
// there before (null for none), so that the new one can pass lines on to it.
PLINTH_EXPORT boost::shared_ptr<TraceHandler> GetMasterTraceHandler();
PLINTH_EXPORT boost::shared_ptr<TraceHandler> InstallMasterTraceHandler(
    const boost::shared_ptr<TraceHandler>& handler);
// Removes the current master handler; the one that was master before it was installed becomes
// master again. Does nothing when none is installed.
PLINTH_EXPORT void RemoveMasterTraceHandler();
// Removes `handler` from wherever it stands among the installed handlers (its latest
// installation); when it is master, the one installed before it becomes master again. Does
// nothing when it is not installed, so removing a handler twice removes it once. A handler taken
// from under another may still be handed lines by the one above it, which passes lines on to the
// handler that was master when it was installed: it must live as long as that one.
PLINTH_EXPORT void RemoveMasterTraceHandler(const boost::shared_ptr<TraceHandler>& handler);

// The core library's own installer object: while one lives, the core library's default trace
// output (standard error) stays set up. Hosts and the diagnostics make one and drop it.
class PLINTH_EXPORT TraceHandlerInstaller {
 public:
  TraceHandlerInstaller();
  ~TraceHandlerInstaller();
  TraceHandlerInstaller(const TraceHandlerInstaller&) = delete;
  TraceHandlerInstaller& operator=(const TraceHandlerInstaller&) = delete;
};

}  // namespace plinth::debug
