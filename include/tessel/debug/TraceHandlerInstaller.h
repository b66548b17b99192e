#pragma once
// Switches syslog forwarding of trace lines on, as the debug database says.
#include <boost/shared_ptr.hpp>

#include <plinth/debug/TraceHandler.h>

#include "tessel/Export.h"

namespace tessel::debug {

class SyslogTraceHandler;

// While an installer lives, and when the debug database names a collector under "TraceSyslog",
// every trace line of the process is also sent to port 514 of that collector. The setting is read
// once, at construction, and taken verbatim. The host keeps the installer (or copies of it) for
// as long as forwarding should last; construct, copy and destroy installers from one thread at a
// time.
class TESSEL_EXPORT TraceHandlerInstaller {
 public:
  // Throws boost::system::system_error when a collector is configured and this machine's host
  // name cannot be read; nothing is installed then.
  TraceHandlerInstaller();
  // Copies share the handler and carry the duty to remove it: the first copy destroyed (or
  // assigned another installer's value) takes the handler out of the core library's chain,
  // wherever it stands in it, and later copies remove nothing; the handler lives until the last
  // copy goes. Handlers installed before or after it, the host's own among them, stay installed
  // whatever order installers are destroyed in.
  TraceHandlerInstaller(const TraceHandlerInstaller& other);
  TraceHandlerInstaller& operator=(const TraceHandlerInstaller& other);
  ~TraceHandlerInstaller();

 private:
  void RemoveOwnHandler();

  boost::shared_ptr<SyslogTraceHandler> mSyslogHandler;
  boost::shared_ptr<plinth::debug::TraceHandlerInstaller> mCoreInstaller;
  bool mInstalled;
};

}  // namespace tessel::debug
