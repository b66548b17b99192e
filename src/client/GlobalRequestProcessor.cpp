#include "client/GlobalRequestProcessor.h"

#include <atomic>
#include <new>

#include "core/DebugDatabaseReaders.h"
#include "win/WinHTTPProcessor.h"

namespace tessel::http {
namespace {

std::atomic<bool> sGlobalRequestProcessorCreated{false};

// The storage of the process-wide pointer is never destroyed, only emptied at unload, so that a
// call that comes after the release still reads a valid (empty) pointer.
struct GlobalProcessorStorage {
  alignas(boost::shared_ptr<RequestProcessor>) unsigned char bytes[sizeof(
      boost::shared_ptr<RequestProcessor>)];
  boost::shared_ptr<RequestProcessor>* pointer = nullptr;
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
    if (InForkedChild(*sStorage.pointer)) return;
    boost::shared_ptr<RequestProcessor> released;
    released.swap(*sStorage.pointer);
  }
};

void CreateGlobalRequestProcessor() {
  boost::shared_ptr<RequestProcessor> processor = tessel::win::CreateWinHTTPProcessor();
  sStorage.pointer = new (sStorage.bytes) boost::shared_ptr<RequestProcessor>(std::move(processor));
  static GlobalProcessorRelease sRelease;
}

}  // namespace

// The function-local statics below are initialised exactly once, also when several threads
// arrive together (the others wait); an initialisation that throws is retried by the next call.
boost::shared_ptr<RequestProcessor>& GlobalRequestProcessorInstance() {
  static const bool sMade = (CreateGlobalRequestProcessor(), true);
  (void)sMade;
  sGlobalRequestProcessorCreated.store(true);
  return *sStorage.pointer;
}

bool GlobalRequestProcessorWasCreated() { return sGlobalRequestProcessorCreated.load(); }

bool ShouldValidateCertificates() {
  static const bool sDisabled = plinth::debug::GetDebugDatabaseBool(
      "tessel.debug.DisableCertificateValidationForDebugging", false);
  return !sDisabled;
}

}  // namespace tessel::http
