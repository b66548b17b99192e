#include "tessel/debug/SyslogTraceHandler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <exception>

#include <plinth/config/Client.h>
#include <plinth/utility/Guid.h>

#include "core/AsciiText.h"
#include "core/LogSite.h"
#include "core/QueueOnlyOnce.h"
#include "debug/SyslogTimestamp.h"
#include "tessel/utility/LocalHostIPAddress.h"

namespace tessel::debug {

namespace {

using boost::asio::ip::udp;

const char* const kSyslogNilValue = "-";
// Facility 18 (local use 2) times 8 plus severity 6 (informational), for every line.
constexpr int kPriority = 150;
constexpr int kVersion = 1;
// What is sent when a message is too long for one datagram.
constexpr std::size_t kTruncatedLength = 4096;
const char kTruncatedMark[] = "[Truncated]";
const char kByteOrderMark[] = "\xEF\xBB\xBF";

// Shared by all handlers of the process; the incremented value is a message's MSGID.
std::atomic<std::uint64_t> sSyslogMessageCount{0};

plinth::UTF8String WithoutWhiteSpace(const plinth::UTF8String& text) {
  plinth::UTF8String result;
  result.reserve(text.size());
  for (char c : text)
    if (!core::IsCSpace(c)) result.push_back(c);
  return result;
}

}  // namespace

SyslogTraceHandler::SyslogTraceHandler(const plinth::utility::ImmutableString& host,
                                       std::uint16_t port, plinth::debug::TraceHandler* base)
    : mBaseHandler(base),
      mExecutor(plinth::threads::CreateSubExecutor(plinth::threads::CreateIOBoundExecutor(), 1)),
      // A plain pointer: the job does not keep the handler alive; the destructor waits for a run.
      mServiceJob(
          plinth::threads::QueueOnlyOnce::Create([this] { ServicePending(); }, mExecutor, 0)),
      mLocalAddress(utility::LocalHostIPAddress::getAddress()),
      mCollectorHost(host),
      mHostname(mLocalAddress),
      mAppName(WithoutWhiteSpace(plinth::utility::UTF16to8(plinth::config::GetClientName()))),
      mProcID(plinth::utility::Guid::CreateUnique().AsUTF8String()),
      mStructuredData(kSyslogNilValue) {
  std::snprintf(mPortText, sizeof mPortText, "%d", static_cast<int>(port));
  TESSEL_TRACE("SyslogTraceHandler", 0, "Syslog PROCID is " << mProcID);
}

SyslogTraceHandler::~SyslogTraceHandler() {
  mClosing = true;
  // A run that is posted and has not started finds the job gone and does nothing.
  mServiceJob.reset();
  if (!mExecutor->IsExecutorThread()) mExecutor->WaitForCompletion();
}

void SyslogTraceHandler::HandleTrace(const plinth::UTF8String& line) {
  mPending.Push(line);
  mServiceJob->Queue();
  if (mBaseHandler != nullptr) mBaseHandler->HandleTrace(line);
}

plinth::debug::TraceHandler* SyslogTraceHandler::GetBaseTraceHandler() const {
  return mBaseHandler;
}

void SyslogTraceHandler::ServicePending() {
  plinth::UTF8String line;
  try {
    while (!mClosing && mPending.Pop(line, false)) HandleTraceOnSeparateThread(line);
    if (!mClosing && mPending.Pop(line, true)) {
      HandleTraceOnSeparateThread(line);
      while (!mClosing && mPending.Pop(line, false)) HandleTraceOnSeparateThread(line);
    }
  } catch (const std::exception&) {
    // A failure to resolve the collector, open the socket or resend ends this run; the lines
    // still pending go with the next one. Nothing is traced: the line would come straight back
    // to this handler, and a collector that stays unreachable would keep the job running for
    // ever.
  }
}

void SyslogTraceHandler::HandleTraceOnSeparateThread(const plinth::UTF8String& line) {
  if (mCollectorHost.Length() == 0) return;

  plinth::oUTF8StringStream stream;
  stream << '<' << kPriority << '>' << kVersion << ' ' << MakeSyslogTimestamp() << ' ' << mHostname
         << ' ' << mAppName << ' ' << mProcID << ' ' << ++sSyslogMessageCount << ' '
         << mStructuredData << ' ' << kByteOrderMark << line;
  const plinth::UTF8String message = stream.str();

  boost::asio::io_context io;
  udp::resolver resolver(io);
  const udp::resolver::results_type answer = resolver.resolve(
      udp::v4(), mCollectorHost.GetText(), mPortText, udp::resolver::address_configured);
  if (answer.empty()) return;
  const udp::endpoint destination = answer.begin()->endpoint();
  udp::socket socket(io);
  socket.open(udp::v4());
  try {
    socket.send_to(boost::asio::buffer(message), destination, 0);
  } catch (const boost::system::system_error& error) {
    if (error.code() != boost::system::errc::message_size) return;
    plinth::UTF8String truncated(message, 0, kTruncatedLength);
    truncated += kTruncatedMark;
    socket.send_to(boost::asio::buffer(truncated), destination, 0);
  }
}

}  // namespace tessel::debug
