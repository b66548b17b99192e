#pragma once
// Between the HTTP layer's parsed request and the opaque view that a Request holds.
#include <boost/shared_ptr.hpp>

#include <pion/http/request.hpp>

#include "tessel/http/server/Request.h"

namespace tessel::http::server {

// The view shares ownership of the parsed request and points at it; it is only ever turned back
// into the parsed request, never read as anything else.
inline boost::shared_ptr<RequestImpl> MakeRequestImpl(const pion::http::request_ptr& request) {
  return boost::shared_ptr<RequestImpl>(request, reinterpret_cast<RequestImpl*>(request.get()));
}

inline const pion::http::request& ParsedRequest(const boost::shared_ptr<RequestImpl>& impl) {
  return *reinterpret_cast<const pion::http::request*>(impl.get());
}

}  // namespace tessel::http::server
