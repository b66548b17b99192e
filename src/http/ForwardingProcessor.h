#pragma once
// A processor that stands in front of another one and passes everything on.
#include <boost/shared_ptr.hpp>

#include "tessel/http/RequestProcessor.h"

namespace tessel::http {

// The base of processors placed in front of another processor, the next one in a chain. Every
// operation goes to the next processor unchanged and by reference (nothing is copied), so a chain
// reports the process identifier of, and runs ExecuteAsync work on, the processor at its end.
// Shutdown is the one exception: it is not passed on, because the processor at the end of a chain
// may serve other chains as well; a chain is shut down at its end.
//
// Internal to the library (not exported): hosts reach such processors through
// CreateProxyProcessor.
class ForwardingProcessor : public RequestProcessor {
 public:
  // Throws std::invalid_argument for a null `next`: every operation relies on it.
  explicit ForwardingProcessor(const boost::shared_ptr<RequestProcessor>& next);
  ~ForwardingProcessor() override;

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

  bool ExecuteAsync(const boost::function<void()>& job, std::int32_t value) override;
  bool IsExecutorThread() override;
  const plinth::utility::Guid& GetProcessUniqueID() override;

 protected:
  // Never changes, so reading it needs no lock. A strong reference: the next processor lives at
  // least as long as this one.
  const boost::shared_ptr<RequestProcessor> mNext;
};

}  // namespace tessel::http
