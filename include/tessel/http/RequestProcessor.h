#pragma once
// The interface behind every client call.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include "tessel/Configuration.h"
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"
#include "tessel/Response.h"

namespace tessel::http {

// Performs requests (the WinHTTP back end) or stands in front of another processor (forwarding,
// delaying, proxy processors). The contract every implementation keeps:
// - A request operation returns at once: true when the request is accepted, false when it is
//   refused. A refused request's receiver is never called.
// - An accepted request's receiver is called at most once, on the processor's executor and never
//   inside the request operation: when the request completes, when it is cancelled (status -1), or
//   when a processor in front held it back and the one behind refused it (status -1). It is not
//   called when the executor refuses the delivery, or when a later request with the same
//   identifier has taken its place.
// - Identifiers are chosen by the caller and unique among requests in flight.
// - Arguments are borrowed for the call only: a processor copies what it keeps and shares the
//   payload pointer.
class TESSEL_EXPORT RequestProcessor {
 public:
  // Cancels the request if it is still in flight; its receiver then gets status -1 later, on the
  // executor. Unknown identifiers are ignored.
  virtual void TryToCancelRequest(const plinth::utility::Guid& requestId) = 0;
  virtual bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                   const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                   const Configuration& configuration) = 0;
  virtual bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                    const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                    const Configuration& configuration) = 0;
  virtual bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                   const plinth::utility::ImmutableString& url,
                   const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                   const HTTPHeaderMap& headers, const Configuration& configuration) = 0;
  // Sends the form as a multipart body with the method PUT.
  virtual bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                       const plinth::utility::ImmutableString& url, const HTTPForm& form,
                       const HTTPHeaderMap& headers, const Configuration& configuration) = 0;
  virtual bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                    const plinth::utility::ImmutableString& url,
                    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                    const HTTPHeaderMap& headers, const Configuration& configuration) = 0;
  // Sends the form as a multipart body with the method POST.
  virtual bool POSTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                        const plinth::utility::ImmutableString& url, const HTTPForm& form,
                        const HTTPHeaderMap& headers, const Configuration& configuration) = 0;
  virtual bool PATCH(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                     const plinth::utility::ImmutableString& url,
                     const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                     const HTTPHeaderMap& headers, const Configuration& configuration) = 0;
  // HTTP method DELETE.
  virtual bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                   const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                   const Configuration& configuration) = 0;

  virtual ~RequestProcessor();

  // Hands the job to the processor's executor; false when the executor refused it (the job then
  // never runs). `value` goes to the executor unchanged; the library passes 0.
  virtual bool ExecuteAsync(const boost::function<void()>& job, std::int32_t value) = 0;
  // Whether the calling thread is one of the processor's executor threads.
  virtual bool IsExecutorThread() = 0;
  // Does nothing here. A processor that owns resources refuses new requests from then on, cancels
  // those in flight and stops; processors in front of another one do not pass it on.
  virtual void Shutdown();
  // The GUID of the processor that performs requests (processors in front return the one behind
  // them); the process-wide processor's GUID identifies the process.
  virtual const plinth::utility::Guid& GetProcessUniqueID() = 0;
};

}  // namespace tessel::http
