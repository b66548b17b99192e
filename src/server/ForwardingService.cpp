/*
 * Relays a request to a replaceable target, holding the mutex just long enough to copy or swap the
 * pointer.
 */
#include "server/ForwardingService.h"

#include "core/ScopedLock.h"
#include "server/DefaultNotFoundService.h"

namespace tessel::http::server {

void ForwardingService::SetTarget(const boost::shared_ptr<Service>& target) {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is freed
  // first, then the old target loses this reference.
  boost::shared_ptr<Service> previous;  // released outside the lock
  plinth::threads::ScopedLock lock(mTargetMutex, nullptr);
  previous.swap(mTarget);
  mTarget = target;
}

void ForwardingService::FulfillResource(const boost::shared_ptr<Request>& request,
                                        const boost::shared_ptr<MutableResponse>& response,
                                        const ResponseCallback& callback) {
  boost::shared_ptr<Service> target;
  {
    plinth::threads::ScopedLock lock(mTargetMutex, nullptr);
    // The copy keeps the target alive through the call below, even if SetTarget replaces it
    // meanwhile.
    target = mTarget;
  }
  if (target) {
    target->FulfillResource(request, response, callback);
  } else {
    DefaultNotFoundService().FulfillResource(request, response, callback);
  }
}

}  // namespace tessel::http::server
