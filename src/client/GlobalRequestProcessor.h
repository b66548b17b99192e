#pragma once
// The process-wide request processor behind the exported client functions.
#include <boost/shared_ptr.hpp>

#include "tessel/http/RequestProcessor.h"

namespace tessel::http {

// The process-wide processor, made on the first call (exactly once, also when several threads
// arrive together; a creation that throws is retried by the next call). It is released with the
// library's other static objects at unload; after that release the pointer is empty, so that a
// late call from another static destructor finds no processor rather than a destroyed one. Each
// caller gets a share of its own, so a host thread still calling during that release keeps the
// processor until its call returns.
boost::shared_ptr<RequestProcessor> GlobalRequestProcessorInstance();
// The process-wide processor's identifier (making the processor on the first call); the null GUID
// once it has been released.
const plinth::utility::Guid& GlobalProcessUniqueID();
// True once GlobalRequestProcessorInstance has made the processor.
bool GlobalRequestProcessorWasCreated();

// False when certificate validation is switched off for debugging: the debug-database key
// "tessel.debug.DisableCertificateValidationForDebugging" holds exactly "true". The key is read
// once per process, on the first call.
bool ShouldValidateCertificates();

}  // namespace tessel::http
