#include "http/ForwardingProcessor.h"

#include <stdexcept>

namespace tessel::http {

using plinth::utility::Guid;
using plinth::utility::ImmutableString;
using plinth::utility::RecycledMemory;

ForwardingProcessor::ForwardingProcessor(const boost::shared_ptr<RequestProcessor>& next)
    : mNext(next) {
  if (!mNext) throw std::invalid_argument("a forwarding processor needs a next processor");
}

ForwardingProcessor::~ForwardingProcessor() = default;

void ForwardingProcessor::TryToCancelRequest(const Guid& requestId) {
  mNext->TryToCancelRequest(requestId);
}

bool ForwardingProcessor::GET(const Guid& requestId, const ResponseReceiver& receiver,
                              const ImmutableString& url, const HTTPHeaderMap& headers,
                              const Configuration& configuration) {
  return mNext->GET(requestId, receiver, url, headers, configuration);
}

bool ForwardingProcessor::HEAD(const Guid& requestId, const ResponseReceiver& receiver,
                               const ImmutableString& url, const HTTPHeaderMap& headers,
                               const Configuration& configuration) {
  return mNext->HEAD(requestId, receiver, url, headers, configuration);
}

bool ForwardingProcessor::PUT(const Guid& requestId, const ResponseReceiver& receiver,
                              const ImmutableString& url,
                              const boost::shared_ptr<const RecycledMemory>& payload,
                              const HTTPHeaderMap& headers, const Configuration& configuration) {
  return mNext->PUT(requestId, receiver, url, payload, headers, configuration);
}

bool ForwardingProcessor::PUTForm(const Guid& requestId, const ResponseReceiver& receiver,
                                  const ImmutableString& url, const HTTPForm& form,
                                  const HTTPHeaderMap& headers,
                                  const Configuration& configuration) {
  return mNext->PUTForm(requestId, receiver, url, form, headers, configuration);
}

bool ForwardingProcessor::POST(const Guid& requestId, const ResponseReceiver& receiver,
                               const ImmutableString& url,
                               const boost::shared_ptr<const RecycledMemory>& payload,
                               const HTTPHeaderMap& headers, const Configuration& configuration) {
  return mNext->POST(requestId, receiver, url, payload, headers, configuration);
}

bool ForwardingProcessor::POSTForm(const Guid& requestId, const ResponseReceiver& receiver,
                                   const ImmutableString& url, const HTTPForm& form,
                                   const HTTPHeaderMap& headers,
                                   const Configuration& configuration) {
  return mNext->POSTForm(requestId, receiver, url, form, headers, configuration);
}

bool ForwardingProcessor::PATCH(const Guid& requestId, const ResponseReceiver& receiver,
                                const ImmutableString& url,
                                const boost::shared_ptr<const RecycledMemory>& payload,
                                const HTTPHeaderMap& headers, const Configuration& configuration) {
  return mNext->PATCH(requestId, receiver, url, payload, headers, configuration);
}

bool ForwardingProcessor::DEL(const Guid& requestId, const ResponseReceiver& receiver,
                              const ImmutableString& url, const HTTPHeaderMap& headers,
                              const Configuration& configuration) {
  return mNext->DEL(requestId, receiver, url, headers, configuration);
}

bool ForwardingProcessor::ExecuteAsync(const boost::function<void()>& job, std::int32_t value) {
  return mNext->ExecuteAsync(job, value);
}

bool ForwardingProcessor::IsExecutorThread() { return mNext->IsExecutorThread(); }

const Guid& ForwardingProcessor::GetProcessUniqueID() { return mNext->GetProcessUniqueID(); }

}  // namespace tessel::http
