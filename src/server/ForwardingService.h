#pragma once
// The server's not-found handler: registered with the HTTP layer once, pointing at a service that
// may be replaced while the server listens.
#include <boost/shared_ptr.hpp>

#include <plinth/threads/RecursiveMutex.h>

#include "tessel/http/server/Service.h"

namespace tessel::http::server {

// The HTTP layer reads its not-found handler on its network threads without a lock, so replacing
// that handler while the server listens would race. Instead the handler is set once, bound with
// this service, and only the target behind it changes, under this object's own mutex.
class ForwardingService : public Service {
 public:
  void SetTarget(const boost::shared_ptr<Service>& target);

  // Passes the request on to the current target; with none (the server has been stopped), to the
  // default not-found page.
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& callback) override;

 private:
  plinth::threads::RecursiveMutex mTargetMutex;
  boost::shared_ptr<Service> mTarget;
};

}  // namespace tessel::http::server
