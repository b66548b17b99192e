#include "tessel/Client.h"

#include "client/GlobalRequestProcessor.h"

namespace tessel {

using http::GlobalRequestProcessorInstance;

bool GET(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
         const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
         const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->GET(requestId, receiver, url, headers, configuration);
}

bool HEAD(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
          const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
          const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->HEAD(requestId, receiver, url, headers, configuration);
}

bool DEL(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
         const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
         const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->DEL(requestId, receiver, url, headers, configuration);
}

bool PUT(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
         const plinth::utility::ImmutableString& url,
         const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
         const HTTPHeaderMap& headers, const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->PUT(requestId, receiver, url, payload, headers, configuration);
}

bool POST(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
          const plinth::utility::ImmutableString& url,
          const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
          const HTTPHeaderMap& headers, const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->POST(requestId, receiver, url, payload, headers, configuration);
}

bool PUTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
             const plinth::utility::ImmutableString& url, const HTTPForm& form,
             const HTTPHeaderMap& headers, const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->PUTForm(requestId, receiver, url, form, headers, configuration);
}

bool POSTForm(const plinth::utility::Guid& requestId, const ResponseReceiver& receiver,
              const plinth::utility::ImmutableString& url, const HTTPForm& form,
              const HTTPHeaderMap& headers, const Configuration& configuration) {
  const auto& processor = GlobalRequestProcessorInstance();
  return processor && processor->POSTForm(requestId, receiver, url, form, headers, configuration);
}

void TryToCancelRequest(const plinth::utility::Guid& requestId) {
  const auto& processor = GlobalRequestProcessorInstance();
  if (processor) processor->TryToCancelRequest(requestId);
}

void Shutdown() {
  if (!http::GlobalRequestProcessorWasCreated()) return;
  const auto& processor = GlobalRequestProcessorInstance();
  if (processor) processor->Shutdown();
}

const plinth::utility::Guid& GetProcessUniqueID() { return http::GlobalProcessUniqueID(); }

namespace http {

boost::shared_ptr<RequestProcessor> GetGlobalRequestProcessor() {
  return GlobalRequestProcessorInstance();
}

}  // namespace http
}  // namespace tessel
