#pragma once
// The core library's log output.
#include <boost/shared_ptr.hpp>
#include <functional>

#include <plinth/Export.h>
#include <plinth/logging/LogMessage.h>

namespace plinth::logging {

// True while a sink is installed. Writers ask first, so that no record is built for nobody.
PLINTH_EXPORT bool LoggingIsEnabled() noexcept;
// Hands a finished record to the installed sink, on the calling thread; dropped without a sink.
PLINTH_EXPORT void Log(const boost::shared_ptr<LogMessage>& record);

// The host's side: installs the function that receives every record (an empty one disables
// logging). The sink may be called from any thread, concurrently.
using LogSink = std::function<void(const boost::shared_ptr<LogMessage>&)>;
PLINTH_EXPORT void SetLogSink(LogSink sink);

}  // namespace plinth::logging
