#pragma once
// The response a service fills for one request.
#include <boost/shared_ptr.hpp>

#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include "tessel/Export.h"
#include "tessel/Response.h"

namespace tessel::http::server {

// A tessel::Response that a service may change until it calls its completion. It starts with
// status -2 (not set: sent as 200 "OK"), no headers and no payload. Its status, headers and
// payload go out as they are; the HTTP layer adds Content-Length and Connection itself.
class TESSEL_EXPORT MutableResponse : public tessel::Response {
 public:
  MutableResponse();
  MutableResponse(const MutableResponse& other);
  MutableResponse& operator=(const MutableResponse& other);
  ~MutableResponse();

  // Adds a header line; a repeated name gives another line, behind the earlier ones. Nothing
  // happens when the name or the value is empty.
  void AddHeader(const plinth::utility::ImmutableString& name,
                 const plinth::utility::ImmutableString& value);
  // The body, sent without being copied; null sends an empty body.
  void SetPayload(const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload);
  void SetStatus(tessel::StatusCode status);
};

}  // namespace tessel::http::server
