#pragma once
// The value of the "X-REQUEST-ID" header that goes with every client request.
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>

#include "tessel/Export.h"

namespace tessel::http {

// A fresh header value for one request: "tessel-<request id>-<process id>-<sequence number>".
// It names the request, so that a response can be matched to it, and the process and a
// process-wide sequence number, so that a server's logs can tell requests and processes apart.
// Any thread may call it; concurrent calls get distinct sequence numbers.
TESSEL_EXPORT plinth::utility::ImmutableString MakeRequestIDHeaderValue(
    const plinth::utility::Guid& requestId);

// True only when `value` is a value made by this library that names a request other than
// `requestId`: a response meant for another request. Values of other origins, too short to hold
// an identifier, or naming the null GUID are never reported.
TESSEL_EXPORT bool RequestIDHeaderIsWrong(const plinth::utility::ImmutableString& value,
                                          const plinth::utility::Guid& requestId);

}  // namespace tessel::http
