// Hand-off of log records to the host's sink.
#include <plinth/logging/Logging.h>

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

}  // namespace

bool LoggingIsEnabled() noexcept { return gEnabled.load(std::memory_order_relaxed); }

void Log(const boost::shared_ptr<LogMessage>& record) {
  if (!record || !LoggingIsEnabled()) return;
  // The reader keeps the sink valid during the call, so a SetLogSink on another thread that
  // replaces it waits for this record to finish.
  SinkSlot::Reader sink(Sink());
  // The flag and the slot change separately, so the sink can be null even after the check above
  // passed.
  if (sink.get() != nullptr) (*sink.get())(record);
}

void SetLogSink(LogSink sink) {
  std::shared_ptr<const LogSink> value;
  if (sink) value = std::make_shared<const LogSink>(std::move(sink));
  // Taken before the swap, which leaves the previous sink in `value`.
  const bool enabled = static_cast<bool>(value);
  Sink().Update([&](std::shared_ptr<const LogSink>& current) { current.swap(value); });
  gEnabled.store(enabled, std::memory_order_relaxed);
}

}  // namespace plinth::logging
