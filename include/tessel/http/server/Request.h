#pragma once
// A service's view of one request received by an embedded server.
#include <boost/optional.hpp>
#include <boost/regex.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

#include <plinth/Strings.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/ImmutableString.h>
#include <plinth/utility/RecycledMemory.h>
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"

namespace tessel::http::server {

// The parsed request as the HTTP layer holds it; opaque to services.
struct RequestImpl;

// One request, as the server hands it to a service. Every getter reads the parsed request anew
// (nothing is cached) and none changes anything, so a Request may be read from any thread at
// once. A copy shares the parsed request and keeps it alive: a service may hold a Request, its
// payload and its regex match after the answer has gone out.
class TESSEL_EXPORT Request {
 public:
  // The match of the regular expression that chose the service. Its sub-matches point into the
  // request's own resource text, which lives as long as the request.
  using RegexMatch = boost::match_results<std::string::const_iterator>;

  Request(const Request& other);
  Request& operator=(const Request& other);
  ~Request();

  // Made afresh for every request the server receives; copies carry the same value.
  const plinth::utility::Guid& GetRequestID() const { return mRequestID; }

  // The method; the library's kMETHOD_* constant for DELETE, GET, HEAD, POST and PUT, the text
  // itself for every other method (interned, so it equals a constant of the same text).
  plinth::utility::ImmutableString GetMethod() const;
  // The path of the request target, without the query, as received.
  plinth::utility::ImmutableString GetResource() const;
  // The value of a header, its name compared without regard to case; the null string when the
  // header is absent or empty, or when `name` is empty.
  plinth::utility::ImmutableString GetHeaderValue(
      const plinth::utility::ImmutableString& name) const;
  // Every header, names in the case the client sent them.
  tessel::HTTPHeaderMap GetHeaders() const;
  // The value of a query parameter or form field (url-encoded or multipart body), its name
  // compared without regard to case; the first such field counts. Empty when absent.
  plinth::UTF8String GetFormValue(const plinth::utility::ImmutableString& name) const;
  // The same lookup; true when the field exists, and only then is `value` written.
  bool GetFormValue(const plinth::utility::ImmutableString& name, plinth::UTF8String& value) const;
  // Every query parameter and form field, in the order the HTTP layer keeps them.
  tessel::HTTPForm GetFormW() const;
  // The body as received (not copied, and still compressed when it was sent compressed); null
  // when there is none. The payload keeps the request alive.
  boost::shared_ptr<const plinth::utility::RecycledMemory> GetPayload() const;
  // The match set by the regular-expression routing; empty for requests routed otherwise.
  boost::optional<RegexMatch> GetRegexMatch() const;

 protected:
  // Only the server makes requests: a fresh identifier, the parsed request, no match.
  explicit Request(const boost::shared_ptr<RequestImpl>& impl);

 private:
  friend struct ServerImpl;
  friend class RegexService;

  plinth::utility::Guid mRequestID;
  boost::shared_ptr<RequestImpl> mImpl;
  boost::optional<RegexMatch> mRegexMatch;
};

}  // namespace tessel::http::server
