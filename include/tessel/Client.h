#pragma once
// The host's way into the HTTP client: asynchronous requests through the process-wide processor.
//
//   plinth::config::SetClientName(u"My Host");          // once, before the first request
//   tessel::GET(plinth::utility::Guid::CreateUnique(),
//               [](const plinth::utility::Guid&, const boost::shared_ptr<tessel::Response>& r) {
//                 /* r->mStatus, r->mHeaders, r->GetPayloadAsUTF8String() */ },
//               plinth::utility::ImmutableString::CreateDynamic("http://example.com/"),
//               tessel::HTTPHeaderMap(), tessel::Configuration());
//
// Each request function returns true when the request was accepted; its receiver is then called
// at most once, later, on the client's executor. A refused request's receiver is never called.
// The arguments are only borrowed for the call. Any thread may call any function at any time.
#include <boost/shared_ptr.hpp>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>

#include "tessel/Configuration.h"
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"
#include "tessel/Response.h"
#include "tessel/http/RequestProcessor.h"

namespace tessel {

TESSEL_EXPORT bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                       const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                       const Configuration& configuration);
TESSEL_EXPORT bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                        const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                        const Configuration& configuration);
// HTTP DELETE.
TESSEL_EXPORT bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                       const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                       const Configuration& configuration);
// The body is shared with the request, never copied.
TESSEL_EXPORT bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                       const plinth::utility::ImmutableString& url,
                       const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                       const HTTPHeaderMap& headers, const Configuration& configuration);
TESSEL_EXPORT bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                        const plinth::utility::ImmutableString& url,
                        const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                        const HTTPHeaderMap& headers, const Configuration& configuration);
// The form goes out as a multipart/form-data body.
TESSEL_EXPORT bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                           const plinth::utility::ImmutableString& url, const HTTPForm& form,
                           const HTTPHeaderMap& headers, const Configuration& configuration);
TESSEL_EXPORT bool POSTForm(const plinth::utility::Guid& requestId,
                            const ResponseReceiver& receiver,
                            const plinth::utility::ImmutableString& url, const HTTPForm& form,
                            const HTTPHeaderMap& headers, const Configuration& configuration);

// The request's receiver gets status -1 if it is still in flight; otherwise nothing happens.
TESSEL_EXPORT void TryToCancelRequest(const plinth::utility::Guid& requestId);
// Cancels everything in flight (each receiver gets status -1 before this returns) and refuses
// every later request. Does nothing when no request function was ever called.
TESSEL_EXPORT void Shutdown();
// This process's identifier, carried by every request's X-REQUEST-ID header.
TESSEL_EXPORT const plinth::utility::Guid& GetProcessUniqueID();

namespace http {

// The process-wide processor (made on first use), for PATCH and for putting a processor of the
// host's own in front of it. The request functions above always go straight to it.
TESSEL_EXPORT boost::shared_ptr<RequestProcessor> GetGlobalRequestProcessor();

}  // namespace http
}  // namespace tessel
