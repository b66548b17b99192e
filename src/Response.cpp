// The response a client request delivers, and its text and failure accessors.
#include "tessel/Response.h"

#include <cstdlib>
#include <winhttp/Errors.h>

#include "HTTPUtilsInternal.h"
#include "core/LogSite.h"
#include "tessel/Constants.h"

namespace tessel {

namespace {

// A shortened body: whole up to this size, otherwise its head and a marker of the same total size.
constexpr std::size_t kShortenedPayloadSize = 306;
constexpr char kShortenedMarker[] = " <...>";
constexpr std::size_t kShortenedHeadSize = kShortenedPayloadSize - (sizeof kShortenedMarker - 1);

}  // namespace

Response::Response(StatusCode status, HTTPHeaderMap& headers,
                   boost::shared_ptr<const plinth::utility::RecycledMemory>& payload,
                   std::uint32_t underlyingLibraryError)
    : mStatus(status), mUnderlyingLibraryError(underlyingLibraryError) {
  mHeaders.swap(headers);
  mPayload.swap(payload);
}

Response::Response(const Response& other) = default;
Response& Response::operator=(const Response& other) = default;
Response::~Response() = default;

std::uint64_t Response::GetDurationInMS() const {
  const plinth::utility::ImmutableString value =
      http::GetLastHeaderValue(mHeaders, kHEADER_XTESSEL_REQUEST_DURATION);
  if (value.IsEmpty()) return 0;
  // The text is NUL-terminated; strtoull stops at the first non-digit and saturates on overflow.
  return std::strtoull(value.GetText(), nullptr, 10);
}

const plinth::UTF8String Response::GetHeadersAsUTF8String() const {
  static constexpr char kOpen[] = "{";
  static constexpr char kBetween[] = " : ";
  static constexpr char kClose[] = "}";
  constexpr std::size_t kFixed = sizeof kOpen + sizeof kBetween + sizeof kClose - 3;

  std::size_t size = 0;
  for (const auto& header : mHeaders)
    size += kFixed + header.first.Length() + header.second.Length();
  plinth::UTF8String text;
  text.reserve(size);
  for (const auto& header : mHeaders) {
    text.append(kOpen).append(header.first.GetText(), header.first.Length());
    text.append(kBetween).append(header.second.GetText(), header.second.Length()).append(kClose);
  }
  return text;
}

const plinth::UTF8String Response::GetPayloadAsUTF8String() const {
  if (!mPayload || mPayload->Size() == 0) return plinth::UTF8String();
  return plinth::UTF8String(reinterpret_cast<const char*>(mPayload->Buffer()), mPayload->Size());
}

const plinth::UTF8String Response::GetShortenedPayloadAsUTF8String() const {
  if (!mPayload || mPayload->Size() == 0) return plinth::UTF8String();
  const char* bytes = reinterpret_cast<const char*>(mPayload->Buffer());
  if (mPayload->Size() <= kShortenedPayloadSize) return plinth::UTF8String(bytes, mPayload->Size());
  plinth::UTF8String text;
  text.reserve(kShortenedPayloadSize);
  text.append(bytes, kShortenedHeadSize).append(kShortenedMarker);
  return text;
}

std::uint32_t Response::GetUnderlyingLibraryError() const { return mUnderlyingLibraryError; }

bool Response::IsUnderlyingLibraryError() const { return mStatus == kStatusCodeNoResponse; }

bool Response::IsBadSSLCACert(const boost::shared_ptr<Response>& response) {
  return response && response->mStatus == kStatusCodeNoResponse &&
         response->mUnderlyingLibraryError == ERROR_WINHTTP_SECURE_FAILURE;
}

bool Response::IsNetworkConnectivityError(const boost::shared_ptr<Response>& response) {
  if (!response || response->mStatus != kStatusCodeNoResponse) return false;
  const std::uint32_t error = response->mUnderlyingLibraryError;
  TESSEL_TRACE("tessel", 9,
               "IsNetworkConnectivityError(): UnderlyingLibraryError is "
                   << static_cast<std::int32_t>(error));
  return error == ERROR_WINHTTP_TIMEOUT || error == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         error == ERROR_WINHTTP_CANNOT_CONNECT;
}

}  // namespace tessel
