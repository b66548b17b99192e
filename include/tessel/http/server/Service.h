#pragma once
// What a host derives to answer the requests of an embedded server.
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "tessel/Export.h"
#include "tessel/http/server/ResponseCallback.h"

namespace tessel::http::server {

class Request;
class MutableResponse;

// A service answers the requests that a Server routes to it by path, by regular expression or
// as its not-found service. It is shared: the server, and every request in flight, hold it.
//
// A service is always owned by a boost::shared_ptr made for its concrete type, which destroys it
// as that type; the destructor is therefore neither virtual nor public, so that deleting a
// service through this base does not compile.
class TESSEL_EXPORT Service : public boost::enable_shared_from_this<Service> {
 public:
  Service();
  // A copy is a new object: it starts without a self-reference, and assignment leaves the
  // target's self-reference alone.
  Service(const Service& other);
  Service& operator=(const Service& other);

  // Called on the server's executor for every request routed here. The service fills `response`
  // (status, headers, payload) and then calls `callback` exactly once, before or after returning
  // and from any thread, and leaves the response alone afterwards. The request may be kept and
  // read from any thread for as long as the service likes.
  //
  // A service that throws must not call `callback`: the server then answers with status 500,
  // keeping whatever headers and payload were set.
  virtual void FulfillResource(const boost::shared_ptr<Request>& request,
                               const boost::shared_ptr<MutableResponse>& response,
                               const ResponseCallback& callback) = 0;

 protected:
  ~Service();
};

}  // namespace tessel::http::server
