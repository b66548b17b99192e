/*
 * Routes a request by matching its whole resource against a table of expressions under a shared
 * lock, then calls the chosen service with no lock held. Registration takes the same lock
 * exclusively, so the table cannot change during a scan. The not-found service has a mutex of its
 * own, taken once the scan has released the table.
 */
#include "server/RegexService.h"

#include <boost/thread/lock_types.hpp>
#include <sstream>

#include "core/LogSite.h"
#include "core/ScopedLock.h"
#include "core/TraceLineEnd.h"
#include "server/RequestImpl.h"
#include "tessel/http/server/Request.h"

namespace tessel::http::server {

RegexService::RegexService(const boost::shared_ptr<Service>& notFoundService)
    : mNotFoundService(notFoundService) {}

bool RegexService::RegisterService(const boost::regex& expression,
                                   boost::shared_ptr<Service>& service) {
  boost::unique_lock<ReadWriteLock> lock(mServicesLock);
  return mServices.emplace(expression, service).second;
}

void RegexService::RegisterNotFoundService(boost::shared_ptr<Service>& service) {
  plinth::threads::ScopedLock lock(mNotFoundMutex, nullptr);
  mNotFoundService = service;
}

void RegexService::FulfillResource(const boost::shared_ptr<Request>& request,
                                   const boost::shared_ptr<MutableResponse>& response,
                                   const ResponseCallback& callback) {
  const std::string& resource = ParsedRequest(request->mImpl).get_resource();
  boost::shared_ptr<Service> service;
  {
    boost::shared_lock<ReadWriteLock> lock(mServicesLock);
    const boost::regex* chosen = nullptr;
    for (const auto& entry : mServices) {
      Request::RegexMatch match;
      if (!boost::regex_match(resource.begin(), resource.end(), match, entry.first)) continue;
      // A null service doubles as "nothing matched yet", so table entries must not be null;
      // ServerImpl::RegisterService refuses null ones. With equal flags, "/a.*" sorts before
      // "/ab.*", so "/abc" goes to the first and the second is merely reported.
      if (!service) {
        chosen = &entry.first;
        service = entry.second;
        // The sub-matches are iterators into the parsed request's resource string, so they are
        // valid only while that request lives.
        request->mRegexMatch = match;
        continue;
      }
      // Overlapping expressions: the first keeps the request; every later match is reported.
      std::ostringstream message;
      message << "Multiple matching regex services! " << chosen->str() << " and "
              << entry.first.str() << " matched the URL " << resource
              << plinth::debug::TraceLineEnd;
      TESSEL_ASSERTION("!service", message.str().c_str(),
                       "tessel::http::server::RegexService::FulfillResource");
    }
  }
  if (!service) {
    plinth::threads::ScopedLock lock(mNotFoundMutex, nullptr);
    service = mNotFoundService;
  }
  service->FulfillResource(request, response, callback);
}

}  // namespace tessel::http::server
