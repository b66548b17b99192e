#pragma once
// Forwards every trace line of the process to a syslog collector.
#include <atomic>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include <plinth/Strings.h>
#include <plinth/debug/TraceHandler.h>
#include <plinth/threads/AsyncExecutor.h>
#include <plinth/utility/ImmutableString.h>

#include "tessel/Export.h"
#include "tessel/debug/PendingTraceQueue.h"

namespace plinth::threads {
class QueueOnlyOnce;
}

namespace tessel::debug {

// A trace handler that passes each line on to the handler that was master before it and sends a
// copy as one RFC 5424 datagram over UDP to the collector. The tracing thread only copies the line
// into the pending queue and makes sure the sending job is posted; formatting, name resolution
// and sending run on a serial executor of the I/O-bound pool, one line at a time. A failure to
// resolve, open or send loses that line and never reaches a tracing thread.
//
// Messages: "<150>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID - " then the UTF-8 byte-order mark
// and the line as traced. HOSTNAME is this machine's IPv4 address, APP-NAME the host's client
// name without white space, PROCID a GUID of this handler, MSGID a counter of the process that
// starts at 1.
class TESSEL_EXPORT SyslogTraceHandler : public plinth::debug::TraceHandler,
                                         public boost::enable_shared_from_this<SyslogTraceHandler> {
 public:
  // `host`: the collector's name or address (empty: lines are queued and dropped unsent);
  // `port`: its UDP port (514 for a standard collector); `base`: the previous master handler,
  // not owned, which the core library keeps alive while this handler is installed over it.
  // Resolves this machine's address, so it blocks; throws boost::system::system_error when the
  // host name cannot be read.
  SyslogTraceHandler(const plinth::utility::ImmutableString& host, std::uint16_t port,
                     plinth::debug::TraceHandler* base);
  // Waits for a send in progress, unless called on the handler's own executor; the run stops
  // after that send and the lines still pending are dropped.
  ~SyslogTraceHandler() override;

  // Any thread, several at once.
  void HandleTrace(const plinth::UTF8String& line) override;
  plinth::debug::TraceHandler* GetBaseTraceHandler() const;

 private:
  // The sending job: drains the pending queue.
  void ServicePending();
  // Formats and sends one line.
  void HandleTraceOnSeparateThread(const plinth::UTF8String& line);

  plinth::debug::TraceHandler* mBaseHandler;
  boost::shared_ptr<plinth::threads::AsyncThreadedExecutor> mExecutor;
  PendingTraceQueue mPending;
  boost::shared_ptr<plinth::threads::QueueOnlyOnce> mServiceJob;
  plinth::UTF8String mLocalAddress;
  plinth::utility::ImmutableString mCollectorHost;
  plinth::UTF8String mHostname;
  plinth::UTF8String mAppName;
  plinth::UTF8String mProcID;
  plinth::UTF8String mStructuredData;
  char mPortText[6];
  // Set by the destructor: a run in progress stops after its current line.
  std::atomic<bool> mClosing{false};
};

}  // namespace tessel::debug
