#include "http/DelayingProcessorBase.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <utility>

#include "core/ScopedLock.h"
#include "tessel/Constants.h"

namespace tessel::http {

using plinth::threads::ScopedLock;
using plinth::utility::Guid;
using plinth::utility::ImmutableString;
using plinth::utility::RecycledMemory;
using namespace boost::placeholders;

namespace {

const char* const kDelayRequestLabel = "tessel::http::DelayingProcessorBase::DelayRequest";
const char* const kContinueLabel = "tessel::http::DelayingProcessorBase::ContinueDelayedRequest";
const char* const kCancelLabel = "tessel::http::DelayingProcessorBase::TryToCancelRequest";

DelayedRequest MakeRecord(DelayedRequestContinuation continuation, const ResponseReceiver& receiver,
                          const ImmutableString& method, const ImmutableString& url,
                          const boost::shared_ptr<const RecycledMemory>& payload,
                          const HTTPForm& form, const HTTPHeaderMap& headers,
                          const Configuration& configuration) {
  DelayedRequest record;
  record.mContinuation = std::move(continuation);
  record.mReceiver = receiver;
  record.mMethod = method;
  record.mURL = url;
  record.mPayload = payload;
  record.mForm = form;
  record.mHeaders = headers;
  record.mConfiguration = configuration;
  return record;
}

// What a cancelled or refused request delivers: status -1, no headers, no body, no error.
boost::shared_ptr<Response> MakeCancelledResponse() {
  HTTPHeaderMap headers;
  boost::shared_ptr<const RecycledMemory> payload;
  return boost::make_shared<Response>(kStatusCodeCancelled, headers, payload, 0);
}

const HTTPForm& NoForm() {
  static const HTTPForm empty;
  return empty;
}

const boost::shared_ptr<const RecycledMemory>& NoPayload() {
  static const boost::shared_ptr<const RecycledMemory> none;
  return none;
}

}  // namespace

DelayingProcessorBase::DelayingProcessorBase(const boost::shared_ptr<RequestProcessor>& next)
    : ForwardingProcessor(next) {}

// The tables go before the mutex and the mutex before mNext, which is what member order gives;
// no receiver or continuation is called on the way.
DelayingProcessorBase::~DelayingProcessorBase() = default;

// Each request operation binds the same operation of the next processor, called through the
// interface and with a copy of mNext, so a held record keeps the next processor alive.

bool DelayingProcessorBase::GET(const Guid& requestId, const ResponseReceiver& receiver,
                                const ImmutableString& url, const HTTPHeaderMap& headers,
                                const Configuration& configuration) {
  if (!ShouldDelayGET(requestId, receiver, url)) {
    return mNext->GET(requestId, receiver, url, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::GET, mNext, _1, _2, _3, _6, _7), receiver,
                 kMETHOD_GET, url, NoPayload(), NoForm(), headers, configuration));
}

bool DelayingProcessorBase::HEAD(const Guid& requestId, const ResponseReceiver& receiver,
                                 const ImmutableString& url, const HTTPHeaderMap& headers,
                                 const Configuration& configuration) {
  if (!ShouldDelayHEAD(requestId, receiver, url)) {
    return mNext->HEAD(requestId, receiver, url, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::HEAD, mNext, _1, _2, _3, _6, _7), receiver,
                 kMETHOD_HEAD, url, NoPayload(), NoForm(), headers, configuration));
}

bool DelayingProcessorBase::PUT(const Guid& requestId, const ResponseReceiver& receiver,
                                const ImmutableString& url,
                                const boost::shared_ptr<const RecycledMemory>& payload,
                                const HTTPHeaderMap& headers, const Configuration& configuration) {
  if (!ShouldDelayPUT(requestId, receiver, url)) {
    return mNext->PUT(requestId, receiver, url, payload, headers, configuration);
  }
  return DelayRequest(
      requestId, MakeRecord(boost::bind(&RequestProcessor::PUT, mNext, _1, _2, _3, _4, _6, _7),
                            receiver, kMETHOD_PUT, url, payload, NoForm(), headers, configuration));
}

bool DelayingProcessorBase::PUTForm(const Guid& requestId, const ResponseReceiver& receiver,
                                    const ImmutableString& url, const HTTPForm& form,
                                    const HTTPHeaderMap& headers,
                                    const Configuration& configuration) {
  if (!ShouldDelayPUT(requestId, receiver, url)) {
    return mNext->PUTForm(requestId, receiver, url, form, headers, configuration);
  }
  return DelayRequest(
      requestId, MakeRecord(boost::bind(&RequestProcessor::PUTForm, mNext, _1, _2, _3, _5, _6, _7),
                            receiver, kMETHOD_PUT, url, NoPayload(), form, headers, configuration));
}

bool DelayingProcessorBase::POST(const Guid& requestId, const ResponseReceiver& receiver,
                                 const ImmutableString& url,
                                 const boost::shared_ptr<const RecycledMemory>& payload,
                                 const HTTPHeaderMap& headers, const Configuration& configuration) {
  if (!ShouldDelayPOST(requestId, receiver, url)) {
    return mNext->POST(requestId, receiver, url, payload, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::POST, mNext, _1, _2, _3, _4, _6, _7), receiver,
                 kMETHOD_POST, url, payload, NoForm(), headers, configuration));
}

bool DelayingProcessorBase::POSTForm(const Guid& requestId, const ResponseReceiver& receiver,
                                     const ImmutableString& url, const HTTPForm& form,
                                     const HTTPHeaderMap& headers,
                                     const Configuration& configuration) {
  if (!ShouldDelayPOST(requestId, receiver, url)) {
    return mNext->POSTForm(requestId, receiver, url, form, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::POSTForm, mNext, _1, _2, _3, _5, _6, _7), receiver,
                 kMETHOD_POST, url, NoPayload(), form, headers, configuration));
}

bool DelayingProcessorBase::PATCH(const Guid& requestId, const ResponseReceiver& receiver,
                                  const ImmutableString& url,
                                  const boost::shared_ptr<const RecycledMemory>& payload,
                                  const HTTPHeaderMap& headers,
                                  const Configuration& configuration) {
  if (!ShouldDelayPATCH(requestId, receiver, url)) {
    return mNext->PATCH(requestId, receiver, url, payload, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::PATCH, mNext, _1, _2, _3, _4, _6, _7), receiver,
                 kMETHOD_PATCH, url, payload, NoForm(), headers, configuration));
}

bool DelayingProcessorBase::DEL(const Guid& requestId, const ResponseReceiver& receiver,
                                const ImmutableString& url, const HTTPHeaderMap& headers,
                                const Configuration& configuration) {
  if (!ShouldDelayDEL(requestId, receiver, url)) {
    return mNext->DEL(requestId, receiver, url, headers, configuration);
  }
  return DelayRequest(
      requestId,
      MakeRecord(boost::bind(&RequestProcessor::DEL, mNext, _1, _2, _3, _6, _7), receiver,
                 kMETHOD_DELETE, url, NoPayload(), NoForm(), headers, configuration));
}

void DelayingProcessorBase::TryToCancelRequest(const Guid& requestId) {
  DelayedRequestTable::node_type node;
  {
    ScopedLock lock(mMutex, kCancelLabel);
    const auto held = mDelayedRequests.find(requestId);
    if (held != mDelayedRequests.end()) {
      node = mDelayedRequests.extract(held);
    } else {
      const auto inTransit = mInTransit.find(requestId);
      if (inTransit != mInTransit.end()) {
        // The next processor may not know the request yet: ContinueDelayedRequest passes the
        // cancel on once the request has been handed over.
        inTransit->second.mCancelled = true;
        return;
      }
    }
  }
  if (node && node.mapped().mReceiver) {
    CallReceiverAsync(node.mapped().mReceiver, requestId, MakeCancelledResponse());
    return;
  }
  mNext->TryToCancelRequest(requestId);
}

bool DelayingProcessorBase::ShouldDelayRequest(const Guid&, const ResponseReceiver&,
                                               const ImmutableString&) {
  return true;
}

bool DelayingProcessorBase::ShouldDelayRetrieval(const Guid& requestId,
                                                 const ResponseReceiver& receiver,
                                                 const ImmutableString& url) {
  return ShouldDelayRequest(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayModification(const Guid& requestId,
                                                    const ResponseReceiver& receiver,
                                                    const ImmutableString& url) {
  return ShouldDelayRequest(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayGET(const Guid& requestId, const ResponseReceiver& receiver,
                                           const ImmutableString& url) {
  return ShouldDelayRetrieval(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayHEAD(const Guid& requestId, const ResponseReceiver& receiver,
                                            const ImmutableString& url) {
  return ShouldDelayRetrieval(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayPUT(const Guid& requestId, const ResponseReceiver& receiver,
                                           const ImmutableString& url) {
  return ShouldDelayModification(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayPOST(const Guid& requestId, const ResponseReceiver& receiver,
                                            const ImmutableString& url) {
  return ShouldDelayModification(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayPATCH(const Guid& requestId,
                                             const ResponseReceiver& receiver,
                                             const ImmutableString& url) {
  return ShouldDelayModification(requestId, receiver, url);
}

bool DelayingProcessorBase::ShouldDelayDEL(const Guid& requestId, const ResponseReceiver& receiver,
                                           const ImmutableString& url) {
  return ShouldDelayModification(requestId, receiver, url);
}

void DelayingProcessorBase::OnRequestDelayed(const Guid&, const ImmutableString&) {}

ResponseReceiver DelayingProcessorBase::WrapReceiver(ResponseReceiver receiver) { return receiver; }

bool DelayingProcessorBase::DelayRequest(const Guid& requestId, DelayedRequest record) {
  // Every answer a held request can get (a refusal further down, a cancel) is posted through
  // ExecuteAsync. When the end of the chain already refuses jobs (it was shut down), none could
  // ever arrive, so the request is refused now instead of being accepted and never answered.
  if (!ExecuteAsync([] {}, 0)) return false;
  const ImmutableString url = record.mURL;
  {
    ScopedLock lock(mMutex, kDelayRequestLabel);
    // A record already held under the identifier is replaced; its receiver is never called.
    // Swapping leaves it in `record`, to be released once the lock is gone.
    const auto stored = mDelayedRequests.try_emplace(requestId, std::move(record));
    if (!stored.second) std::swap(stored.first->second, record);
  }
  OnRequestDelayed(requestId, url);
  return true;
}

void DelayingProcessorBase::ContinueDelayedRequest(const Guid& requestId) {
  // The record leaves the table as its node, so nothing is copied and it is released outside
  // the lock.
  DelayedRequestTable::node_type node;
  {
    ScopedLock lock(mMutex, kContinueLabel);
    const auto held = mDelayedRequests.find(requestId);
    if (held == mDelayedRequests.end()) return;
    ++mInTransit[requestId].mCount;
    node = mDelayedRequests.extract(held);
  }
  const DelayedRequest& record = node.mapped();

  bool accepted = false;
  bool cancelled = false;
  {
    // Ends the transit also when the continuation throws.
    struct TransitEnd {
      DelayingProcessorBase& mProcessor;
      const Guid& mRequestId;
      bool& mCancelled;
      ~TransitEnd() { mCancelled = mProcessor.EndTransit(mRequestId); }
    } transitEnd{*this, requestId, cancelled};
    accepted =
        record.mContinuation(requestId, WrapReceiver(record.mReceiver), record.mURL,
                             record.mPayload, record.mForm, record.mHeaders, record.mConfiguration);
  }

  if (accepted) {
    if (cancelled) mNext->TryToCancelRequest(requestId);
    return;
  }
  if (!record.mReceiver) return;
  CallReceiverAsync(WrapReceiver(record.mReceiver), requestId, MakeCancelledResponse());
}

bool DelayingProcessorBase::EndTransit(const Guid& requestId) {
  ScopedLock lock(mMutex, kContinueLabel);
  const auto inTransit = mInTransit.find(requestId);
  const bool cancelled = inTransit->second.mCancelled;
  inTransit->second.mCancelled = false;
  if (--inTransit->second.mCount == 0) mInTransit.erase(inTransit);
  return cancelled;
}

bool DelayingProcessorBase::CallReceiverAsync(const ResponseReceiver& receiver,
                                              const Guid& requestId,
                                              const boost::shared_ptr<Response>& response) {
  return ExecuteAsync([receiver, requestId, response] { receiver(requestId, response); }, 0);
}

}  // namespace tessel::http
