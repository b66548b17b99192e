// The request-processor interface's only behaviour of its own.
#include "tessel/http/RequestProcessor.h"

namespace tessel::http {

RequestProcessor::~RequestProcessor() = default;

// Only a processor that owns resources has something to shut down.
void RequestProcessor::Shutdown() {}

}  // namespace tessel::http
