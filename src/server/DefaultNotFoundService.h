#pragma once
// The not-found service every server starts with.
#include "tessel/http/server/Service.h"

namespace tessel::http::server {

// Answers 404 with a short HTML page that names the resource (escaped, so that a crafted URL
// cannot inject markup into the page). Sets no header of its own. Stateless: any number of
// threads may run it at once.
struct DefaultNotFoundService : public Service {
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& callback) override;
};

}  // namespace tessel::http::server
