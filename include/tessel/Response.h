#pragma once
// What a client request delivers to its receiver.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <cstdint>

#include <plinth/Strings.h>
#include <plinth/utility/Guid.h>
#include <plinth/utility/RecycledMemory.h>
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"

namespace tessel {

// The status of a response: the HTTP status code when the server answered, otherwise one of the
// negative or zero values below.
enum StatusCode : std::int32_t {
  // A server response whose status has not been set yet.
  kStatusCodeNotSet = -2,
  // The request was cancelled (by identifier or by shutdown), refused by a processor further down
  // the chain, or the answer's status code could not be read.
  kStatusCodeCancelled = -1,
  // No complete HTTP answer came (transport failure, or a body shorter than its Content-Length);
  // the underlying library error says why.
  kStatusCodeNoResponse = 0,
};

// Status, headers, body and transport error of one request. A response is made once and only read
// after it has been handed to a receiver, so any number of threads may read it at once. Holders
// read the public fields directly; the accessors turn them into text or classify failures.
class TESSEL_EXPORT Response {
 public:
  // Takes `headers` and `payload` over by swapping: afterwards the caller's map is empty and the
  // caller's pointer null. The body is never copied.
  Response(StatusCode status, HTTPHeaderMap& headers,
           boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
           std::uint32_t underlyingLibraryError);
  // The copy has its own header map and shares the body.
  Response(const Response& other);
  Response& operator=(const Response& other);
  ~Response();

  // The request's duration in milliseconds, from the last X-TESSEL-REQUEST-DURATION entry, read
  // like strtoull (leading digits; none give 0). 0 when the header is missing or empty.
  std::uint64_t GetDurationInMS() const;
  // Every header as "{NAME : value}", in the header map's order, with nothing in between.
  const plinth::UTF8String GetHeadersAsUTF8String() const;
  // All bytes of the body (NULs included); empty for no body.
  const plinth::UTF8String GetPayloadAsUTF8String() const;
  // The body for log lines: whole up to 306 bytes, otherwise its first 300 bytes and " <...>".
  const plinth::UTF8String GetShortenedPayloadAsUTF8String() const;
  std::uint32_t GetUnderlyingLibraryError() const;
  // True when the status is 0, that is when the underlying error code tells what happened.
  bool IsUnderlyingLibraryError() const;

  // The secure channel could not be set up (status 0, error 12175).
  static bool IsBadSSLCACert(const boost::shared_ptr<Response>& response);
  // The server could not be reached (status 0, error 12002, 12007 or 12029). Traces the error
  // code at level 9 of category "tessel" for every response with status 0.
  static bool IsNetworkConnectivityError(const boost::shared_ptr<Response>& response);

  StatusCode mStatus;
  // Received headers with upper-cased names, plus the entries the client adds.
  HTTPHeaderMap mHeaders;
  // The body; null when there is none.
  boost::shared_ptr<const plinth::utility::RecycledMemory> mPayload;
  // The transport's error code (WinHTTP's numbering); 0 for none.
  std::uint32_t mUnderlyingLibraryError;
};

// The completion callback of a client request: called at most once, on the processor's executor,
// with the request's identifier and its response.
using ResponseReceiver =
    boost::function<void(const plinth::utility::Guid&, const boost::shared_ptr<Response>&)>;

}  // namespace tessel
