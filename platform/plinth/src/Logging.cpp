// Hand-off of log records to the host's sink.
#include "plinth/logging/Logging.h"

#include <atomic>
#include <memory>

#include "Published.h"

namespace plinth::logging {
namespace {

struct SinkTag;
using SinkSlot = detail::Published<std::shared_ptr<const LogSink>, SinkTag>;

SinkSlot& Sink() {
  static SinkSlot* slot = new SinkSlot;  // never destroyed: records may come during exit
  return *slot;
}

std::atomic<bool> gEnabled{false};
// Set while this thread runs the sink, so that a record logged by the sink itself holds its own
// reference to the sink.
thread_local bool tInSink = false;

}  // namespace

bool LoggingIsEnabled() noexcept { return gEnabled.load(std::memory_order_relaxed); }

void Log(const boost::shared_ptr<LogMessage>& record) {
  if (!record || !LoggingIsEnabled()) return;
  if (tInSink) {
    const std::shared_ptr<const LogSink> sink = Sink().Get();
    if (sink) (*sink)(record);
    return;
  }
  const std::shared_ptr<const LogSink>& sink = Sink().Get();
  if (!sink) return;
  tInSink = true;
  try {
    (*sink)(record);
  } catch (...) {
    tInSink = false;
    throw;
  }
  tInSink = false;
}

void SetLogSink(LogSink sink) {
  std::shared_ptr<const LogSink> value;
  if (sink) value = std::make_shared<const LogSink>(std::move(sink));
  const bool enabled = static_cast<bool>(value);
  Sink().Exchange(std::move(value));
  gEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace plinth::logging
