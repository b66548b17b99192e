#pragma once
// A forwarding processor that can hold requests back until a subclass lets them go.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <map>

#include <plinth/threads/RecursiveMutex.h>
#include <plinth/utility/SmallBlockAllocator.h>
#include "http/ForwardingProcessor.h"

namespace tessel::http {

// The next processor's request operation that a held request is handed to. It takes every
// argument a request can have and passes on those its operation uses.
using DelayedRequestContinuation = boost::function<bool(
    const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
    const plinth::utility::ImmutableString& url,
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload, const HTTPForm& form,
    const HTTPHeaderMap& headers, const Configuration& configuration)>;

// A held request. It owns copies of everything the request needs (the body is shared), so the
// caller's arguments may go as soon as the request operation returns; its continuation keeps the
// next processor alive.
struct DelayedRequest {
  DelayedRequestContinuation mContinuation;
  // May be empty: such a request is held and continued like any other, nothing is delivered.
  ResponseReceiver mReceiver;
  // The HTTP method (kMETHOD_*); a form request carries PUT or POST.
  plinth::utility::ImmutableString mMethod;
  plinth::utility::ImmutableString mURL;
  // The body of PUT, POST and PATCH; null otherwise.
  boost::shared_ptr<const plinth::utility::RecycledMemory> mPayload;
  // The form of PUTForm and POSTForm; empty otherwise.
  HTTPForm mForm;
  HTTPHeaderMap mHeaders;
  // What a subclass changes while the request is held (the proxy processor fills mProxy).
  Configuration mConfiguration;
};

// Holds requests back in a table keyed by their identifier until a subclass continues them
// (ContinueDelayedRequest passes the request on with the arguments it was submitted with), the host
// cancels them, a later request with the same identifier takes their place, or the processor goes.
// A held request's operation returns true at once; a refusal further down reaches its receiver as
// a status -1 response, posted through ExecuteAsync to the executor at the end of the chain. When
// that executor already refuses jobs (the chain's end was shut down), nothing is held and the
// operation returns false.
//
// Subclasses choose which requests to hold (the ShouldDelay predicates), act once one is held
// (OnRequestDelayed) and may wrap the receiver that goes on (WrapReceiver). Hooks, continuations
// and receivers never run under the table's lock, so they may call back into the processor.
// A receiver is called at most once.
class DelayingProcessorBase : public ForwardingProcessor {
 public:
  explicit DelayingProcessorBase(const boost::shared_ptr<RequestProcessor>& next);
  // Drops the held requests without calling their receivers or continuations.
  ~DelayingProcessorBase() override;

  // Cancels a held request (its receiver, unwrapped, gets status -1 on the executor); otherwise
  // the cancel goes to the next processor. A cancel that arrives while the request is being handed
  // on reaches the next processor once the handing-on is done, so it is never lost.
  void TryToCancelRequest(const plinth::utility::Guid& requestId) override;
  bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override;
  bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
            const Configuration& configuration) override;
  bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url,
           const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
           const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
               const plinth::utility::ImmutableString& url, const HTTPForm& form,
               const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
            const plinth::utility::ImmutableString& url,
            const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
            const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool POSTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
                const plinth::utility::ImmutableString& url, const HTTPForm& form,
                const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool PATCH(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
             const plinth::utility::ImmutableString& url,
             const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
             const HTTPHeaderMap& headers, const Configuration& configuration) override;
  bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
           const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
           const Configuration& configuration) override;

  // Whether to hold a request. Every default asks the more general predicate, with a virtual
  // call, so overriding a general one changes every default below it:
  // ShouldDelayRequest (true) <- Retrieval <- GET, HEAD; ShouldDelayRequest <- Modification <- PUT
  // (also PUTForm), POST (also POSTForm), PATCH, DEL.
  virtual bool ShouldDelayRequest(const plinth::utility::Guid& requestId,
                                  const ResponseReceiver& receiver,
                                  const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayRetrieval(const plinth::utility::Guid& requestId,
                                    const ResponseReceiver& receiver,
                                    const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayModification(const plinth::utility::Guid& requestId,
                                       const ResponseReceiver& receiver,
                                       const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayGET(const plinth::utility::Guid& requestId,
                              const ResponseReceiver& receiver,
                              const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayHEAD(const plinth::utility::Guid& requestId,
                               const ResponseReceiver& receiver,
                               const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayPUT(const plinth::utility::Guid& requestId,
                              const ResponseReceiver& receiver,
                              const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayPOST(const plinth::utility::Guid& requestId,
                               const ResponseReceiver& receiver,
                               const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayPATCH(const plinth::utility::Guid& requestId,
                                const ResponseReceiver& receiver,
                                const plinth::utility::ImmutableString& url);
  virtual bool ShouldDelayDEL(const plinth::utility::Guid& requestId,
                              const ResponseReceiver& receiver,
                              const plinth::utility::ImmutableString& url);

  // Called once for each request stored, on the thread of the request operation before it
  // returns, with no lock held. It may continue the request at once. The default does nothing.
  virtual void OnRequestDelayed(const plinth::utility::Guid& requestId,
                                const plinth::utility::ImmutableString& url);

  // Turns a held receiver into the one that is used: once for the receiver handed on with the
  // request, and once more for the status -1 response when the next processor refuses it. Not
  // used on a cancel. The default returns its argument.
  virtual ResponseReceiver WrapReceiver(ResponseReceiver receiver);

 protected:
  // Stores the record (replacing one held under the same identifier, whose receiver is then never
  // called), calls OnRequestDelayed and returns true. Returns false, storing nothing, when
  // ExecuteAsync refuses jobs: no answer could then reach the receiver.
  bool DelayRequest(const plinth::utility::Guid& requestId, DelayedRequest record);
  // Passes a held request on to the next processor, on the calling thread; does nothing when
  // nothing is held under the identifier. Any thread may call it, without holding mMutex.
  void ContinueDelayedRequest(const plinth::utility::Guid& requestId);
  // Posts receiver(requestId, response) through ExecuteAsync; false when the post was refused
  // (the receiver is then never called).
  bool CallReceiverAsync(const ResponseReceiver& receiver, const plinth::utility::Guid& requestId,
                         const boost::shared_ptr<Response>& response);

  template <class T>
  using Allocator = plinth::utility::SmallBlockAllocator::STLAllocator<T>;
  using DelayedRequestTable =
      std::map<plinth::utility::Guid, DelayedRequest, std::less<plinth::utility::Guid>,
               Allocator<std::pair<const plinth::utility::Guid, DelayedRequest>>>;

  // Guards mDelayedRequests (and the bookkeeping below). A subclass that reads or changes a held
  // record holds it meanwhile, under a label of its own, and releases it before continuing.
  plinth::threads::RecursiveMutex mMutex;
  DelayedRequestTable mDelayedRequests;

 private:
  // Requests taken out of the table whose continuation is still running, per identifier: how
  // many, and whether a cancel arrived for them meanwhile.
  struct InTransit {
    std::uint32_t mCount = 0;
    bool mCancelled = false;
  };
  using InTransitTable =
      std::map<plinth::utility::Guid, InTransit, std::less<plinth::utility::Guid>,
               Allocator<std::pair<const plinth::utility::Guid, InTransit>>>;

  // Ends the transit of one request; true when a cancel arrived for it meanwhile.
  bool EndTransit(const plinth::utility::Guid& requestId);

  InTransitTable mInTransit;
};

}  // namespace tessel::http
