#include "client/GlobalRequestProcessor.h"

#include <atomic>
#include <new>

#include "core/DebugDatabaseReaders.h"
#include "win/WinHTTPProcessor.h"

namespace tessel::http {
namespace {

std::atomic<bool> sGlobalRequestProcessorCreated{false};

// The storage of the process-wide pointer is never destroyed, only emptied at unload, so that a
// call that comes after the release still reads a valid (empty) pointer. Host threads may still
// be calling while the release runs, so the pointer is only read and emptied atomically: each
// call works with a share of its own, and the processor goes with the last share.
struct GlobalProcessorStorage {
  alignas(boost::shared_ptr<RequestProcessor>) unsigned char bytes[sizeof(
      boost::shared_ptr<RequestProcessor>)];
  boost::shared_ptr<RequestProcessor>* pointer = nullptr;
  // The processor's identifier, copied when it is made, so that the reference handed out stays
  // valid after the processor has gone.
  plinth::utility::Guid processID;
};
GlobalProcessorStorage sStorage;

bool InForkedChild(const boost::shared_ptr<RequestProcessor>& processor) {
  const auto* performer = dynamic_cast<const tessel::win::WinHTTPProcessor*>(processor.get());
  return performer != nullptr && performer->IsInForkedChild();
}

// Registered with the library's static objects when the processor is made; dropping the last
// reference shuts the processor down. A child made by fork leaves it to the process's end: the
// threads that its release would wait for stayed with the parent.
struct GlobalProcessorRelease {
  ~GlobalProcessorRelease() {
    if (InForkedChild(boost::atomic_load(sStorage.pointer))) return;
    boost::atomic_exchange(sStorage.pointer, boost::shared_ptr<RequestProcessor>());
  }
};

void CreateGlobalRequestProcessor() {
  boost::shared_ptr<RequestProcessor> processor = tessel::win::CreateWinHTTPProcessor();
  sStorage.processID = processor->GetProcessUniqueID();
  sStorage.pointer = new (sStorage.bytes) boost::shared_ptr<RequestProcessor>(std::move(processor));
  static GlobalProcessorRelease sRelease;
  // Once, here, rather than on every call: each request would otherwise write the flag's cache
  // line from whichever host thread makes it.
  sGlobalRequestProcessorCreated.store(true);
}

}  // namespace

// The function-local statics below are initialised exactly once, also when several threads
// arrive together (the others wait); an initialisation that throws is retried by the next call.
boost::shared_ptr<RequestProcessor> GlobalRequestProcessorInstance() {
  static const bool sMade = (CreateGlobalRequestProcessor(), true);
  (void)sMade;
  return boost::atomic_load(sStorage.pointer);
}

const plinth::utility::Guid& GlobalProcessUniqueID() {
  static const plinth::utility::Guid kNoProcess;
  return GlobalRequestProcessorInstance() ? sStorage.processID : kNoProcess;
}

bool GlobalRequestProcessorWasCreated() { return sGlobalRequestProcessorCreated.load(); }

bool ShouldValidateCertificates() {
  static const bool sDisabled = plinth::debug::GetDebugDatabaseBool(
      "tessel.debug.DisableCertificateValidationForDebugging", false);
  return !sDisabled;
}

}  // namespace tessel::http
