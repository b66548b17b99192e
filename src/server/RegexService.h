#pragma once
// Routing by regular expression over the whole resource.
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>

#include <plinth/threads/RecursiveMutex.h>
#include <plinth/utility/SmallBlockAllocator.h>

#include "tessel/ReadWriteLock.h"
#include "tessel/http/server/Service.h"

namespace tessel::http::server {

// Sits at the server's root path, so it receives every resource that no path claims, and passes
// each request on to the service whose expression matches the whole resource as received
// (trailing '/' included), or to the not-found service when none does. Expressions are kept in
// boost's regex order (status, flags, then text), and every one is tried for every request:
// when several match, the first keeps the request and an assertion names the overlap.
class RegexService : public Service {
 public:
  explicit RegexService(const boost::shared_ptr<Service>& notFoundService);

  // True when the expression (status, flags and text) was not in the table yet; a repeated
  // expression keeps its first service.
  bool RegisterService(const boost::regex& expression, boost::shared_ptr<Service>& service);
  void RegisterNotFoundService(boost::shared_ptr<Service>& service);

  // Sets the request's regex match before passing it on. The chosen service runs outside every
  // lock of this object, so it may register further expressions.
  void FulfillResource(const boost::shared_ptr<Request>& request,
                       const boost::shared_ptr<MutableResponse>& response,
                       const ResponseCallback& callback) override;

 private:
  using Table = std::map<boost::regex, boost::shared_ptr<Service>, std::less<boost::regex>,
                         plinth::utility::SmallBlockAllocator::STLAllocator<
                             std::pair<const boost::regex, boost::shared_ptr<Service>>>>;

  plinth::threads::RecursiveMutex mNotFoundMutex;  // guards mNotFoundService
  Table mServices;                                 // guarded by mServicesLock
  ReadWriteLock mServicesLock;
  boost::shared_ptr<Service> mNotFoundService;
};

}  // namespace tessel::http::server
