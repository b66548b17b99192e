#include "win/WinRequest.h"

#include <algorithm>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <cinttypes>
#include <cstdio>
#include <plinth/Strings.h>
#include <vector>
#include <winhttp/winhttp.h>

#include "HTTPUtilsInternal.h"
#include "client/GlobalRequestProcessor.h"
#include "core/AsciiText.h"
#include "core/ScopedLock.h"
#include "tessel/Constants.h"
#include "tessel/http/RequestID.h"
#include "win/WinHTTPProcessor.h"

namespace tessel::win {

using plinth::threads::ScopedLock;
using ReceivedBytes = plinth::utility::SmallBlockAllocator::vector<char>;

namespace {

constexpr DWORD kAddOrReplace = WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE;
constexpr DWORD kIgnoreCertificateErrors =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;

boost::posix_time::ptime Now() { return boost::posix_time::microsec_clock::universal_time(); }

// The system's text for a WinHTTP error code, as UTF-8; empty when it has none.
plinth::UTF8String SystemErrorText(std::uint32_t error) {
  LPWSTR buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM,
      nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (buffer == nullptr) return plinth::UTF8String();
  plinth::UTF8String text = plinth::utility::UTF16to8(buffer, length);
  LocalFree(buffer);
  return text;
}

}  // namespace

WinRequest::WinRequest(const Configuration& configuration, const plinth::utility::Guid& requestId,
                       const ResponseReceiver& receiver,
                       const plinth::utility::ImmutableString& url, const HTTPHeaderMap& headers,
                       const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload)
    : mUsable(1),
      mConfiguration(configuration),
      mRequestID(requestId),
      mReceiver(receiver),
      mURL(url),
      mHeaders(headers),
      mPayload(payload),
      mStartTime(Now()),
      mStatus(static_cast<StatusCode>(200)),
      mUnderlyingLibraryError(0),
      mContentEncoding(kContentEncodingNone),
      mMaxBodySize(kMaxResponseBodySize),
      mFinished(false),
      mClosed(false),
      mContextKey(0) {}

WinRequest::~WinRequest() {
  // A context whose notifications never came back (the handle lost its callback, or the
  // processor went away) is released with its request.
  HandleContextRegistry::Remove(mContextKey);
}

void WinRequest::SetRequestID(const plinth::utility::Guid& requestId) { mRequestID = requestId; }
void WinRequest::SetURL(const plinth::utility::ImmutableString& url) { mURL = url; }
void WinRequest::SetConfiguration(const Configuration& configuration) {
  mConfiguration = configuration;
}
void WinRequest::SetHeaders(const HTTPHeaderMap& headers) { mHeaders = headers; }
void WinRequest::AddHeader(const plinth::utility::ImmutableString& name,
                           const plinth::utility::ImmutableString& value) {
  mHeaders.emplace(name, value);
}
void WinRequest::SetPayload(
    const boost::shared_ptr<const plinth::utility::RecycledMemory>& payload) {
  mPayload = payload;
}
void WinRequest::SetReceiver(const ResponseReceiver& receiver) { mReceiver = receiver; }

bool WinRequest::IsValid() const {
  return !mRequestID.IsNull() && !mURL.IsNull() && !mReceiver.empty();
}

bool WinRequest::HasRequestHandle() const {
  ScopedLock lock(mStateMutex, "WinRequest::HasRequestHandle");
  return static_cast<bool>(mRequest);
}

WinHTTPHandle WinRequest::TakeShareOfRequestHandle() {
  ScopedLock lock(mStateMutex, "WinRequest::TakeShareOfRequestHandle");
  return mRequest;
}

void WinRequest::Init(const boost::shared_ptr<WinHTTPProcessor>& processor,
                      const plinth::utility::ImmutableString& userAgent) {
  if (!processor) return;
  const plinth::UTF16String url = plinth::utility::UTF8to16(mURL.ToString());
  URL_COMPONENTS components{};
  components.dwStructSize = sizeof components;
  components.dwHostNameLength = static_cast<DWORD>(-1);
  components.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) return;
  if (components.lpszHostName == nullptr || components.dwHostNameLength == 0) return;
  const plinth::UTF16String host(components.lpszHostName, components.dwHostNameLength);
  const bool secure = components.nScheme == INTERNET_SCHEME_HTTPS;

  mSession = processor->GetSession();
  INTERNET_PORT port = components.nPort;
  if (port == 0) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : 0;
  if (mSession) mConnection = processor->GetConnection(mSession, host, port);
  if (!mConnection) return;

  const plinth::UTF16String objectName = components.lpszUrlPath != nullptr
                                             ? plinth::UTF16String(components.lpszUrlPath)
                                             : plinth::UTF16String();
  DWORD flags = WINHTTP_FLAG_BYPASS_PROXY_CACHE;
  if (secure) flags |= WINHTTP_FLAG_SECURE;
  WinHTTPHandle request = MakeWinHTTPHandle(
      WinHttpOpenRequest(mConnection.get(), mVerb.c_str(), objectName.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) return;

  DWORD disableCookies = WINHTTP_DISABLE_COOKIES;
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disableCookies,
                        sizeof disableCookies))
    return;
  if (!http::ShouldValidateCertificates()) {
    DWORD securityFlags = kIgnoreCertificateErrors;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &securityFlags,
                     sizeof securityFlags);
  }
  {
    ScopedLock lock(mStateMutex, "WinRequest::Init");
    mRequest = request;
  }
  if (SetupHeaders(userAgent)) return;
  ScopedLock lock(mStateMutex, "WinRequest::Init");
  mRequest.reset();
}

bool WinRequest::SetupHeaders(const plinth::utility::ImmutableString& userAgent) {
  AddRequestHeader("Accept-Charset:UTF-8");
  AddRequestHeader("Accept-Encoding: gzip");
  SetupCredentials();
  if (!userAgent.IsEmpty()) AddRequestHeader(MakeHeaderLine(kHEADER_USER_AGENT, userAgent));
  mRequestIDHeaderValue = http::MakeRequestIDHeaderValue(mRequestID);
  AddRequestHeader(MakeHeaderLine(kHEADER_XREQUEST_ID, mRequestIDHeaderValue));
  for (const auto& header : mHeaders)
    if (!IsSendableHeader(header.first, header.second) ||
        !AddRequestHeader(MakeHeaderLine(header.first, header.second)))
      return false;
  return true;
}

bool WinRequest::AddRequestHeader(const plinth::UTF8String& line) {
  const plinth::UTF16String wide = plinth::utility::UTF8to16(line);
  return WinHttpAddRequestHeaders(mRequest.get(), wide.c_str(), static_cast<DWORD>(-1),
                                  kAddOrReplace) != FALSE;
}

void WinRequest::SetupCredentials() {
  if (!mConfiguration.mCredentials) return;
  const plinth::UTF16String credentials = plinth::utility::UTF8to16(*mConfiguration.mCredentials);
  std::vector<plinth::UTF16String> parts;
  boost::algorithm::split(
      parts, credentials, [](char16_t unit) { return unit == u':'; },
      boost::algorithm::token_compress_on);
  if (parts.size() != 2) return;
  boost::algorithm::trim_if(parts[0], core::IsCSpace<char16_t>);
  boost::algorithm::trim_if(parts[1], core::IsCSpace<char16_t>);
  WinHttpSetCredentials(mRequest.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                        parts[0].c_str(), parts[1].c_str(), nullptr);
}

void WinRequest::DisableFeature(std::uint32_t flags) {
  WinHTTPHandle request = TakeShareOfRequestHandle();
  DWORD value = flags;
  if (WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &value, sizeof value)) return;
  ScopedLock lock(mStateMutex, "WinRequest::DisableFeature");
  mRequest.reset();
}

void WinRequest::CloseRequestHandle() {
  WinHTTPHandle request;
  DWORD_PTR contextKey;
  {
    ScopedLock lock(mStateMutex, "WinRequest::CloseRequestHandle");
    mClosed = true;
    request.swap(mRequest);
    contextKey = mContextKey;
  }
  if (request) {
    WinHttpSetStatusCallback(request.get(), nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
    request.reset();
  }
  HandleContextRegistry::Remove(contextKey);
}

void WinRequest::SetUnderlyingLibraryError(std::uint32_t error) {
  ScopedLock lock(mStateMutex, "WinRequest::SetUnderlyingLibraryError");
  mUnderlyingLibraryError = error;
}

void WinRequest::FinishResponse(StatusCode status) {
  {
    ScopedLock lock(mStateMutex, "WinRequest::FinishResponse");
    mFinished.store(true);
    StatusCode unset = static_cast<StatusCode>(200);
    if (mStatus.compare_exchange_strong(unset, status) && status == kStatusCodeNoResponse &&
        !mReceivedBytes) {
      const plinth::UTF8String text = SystemErrorText(mUnderlyingLibraryError);
      if (!text.empty()) {
        auto bytes = boost::make_shared<ReceivedBytes>(text.begin(), text.end());
        mResponsePayload = MakeRecycledMemory(bytes);
      }
    }
    if (mInflater && mInflater->OutputSize() != 0) {
      mResponsePayload = mInflater->TakeOutput();
    } else if (mReceivedBytes && !mReceivedBytes->empty()) {
      if (mReceivedBytes->capacity() > mReceivedBytes->size() * 3 / 2)
        mReceivedBytes =
            boost::make_shared<ReceivedBytes>(mReceivedBytes->begin(), mReceivedBytes->end());
      mResponsePayload = MakeRecycledMemory(mReceivedBytes);
    }
  }
  CloseRequestHandle();
}

void WinRequest::DeliverResponse() {
  if (mReceiver.empty()) return;
  boost::shared_ptr<Response> response;
  {
    ScopedLock lock(mStateMutex, "WinRequest::DeliverResponse");
    const std::int64_t durationMS = (Now() - mStartTime).total_microseconds() / 1000;
    mResponseHeaders.emplace(
        kHEADER_XTESSEL_REQUEST_DURATION,
        plinth::utility::ImmutableString::CreateDynamic(Int64ToUTF8String(durationMS)));
    if (mResponseHeaders.find(kHEADER_XREQUEST_ID) == mResponseHeaders.end())
      mResponseHeaders.emplace(kHEADER_XREQUEST_ID, mRequestIDHeaderValue);
    response = boost::make_shared<Response>(mStatus.load(), mResponseHeaders, mResponsePayload,
                                            mUnderlyingLibraryError);
  }
  mReceiver(mRequestID, response);
  ClearReceiver();
}

void WinRequest::ClearReceiver() {
  ResponseReceiver old;
  old.swap(mReceiver);
}

plinth::UTF8String MakeHeaderLine(const plinth::utility::ImmutableString& name,
                                  const plinth::utility::ImmutableString& value) {
  plinth::UTF8String line;
  line.reserve(name.Length() + 2 + value.Length());
  line.append(name.GetText(), name.Length());
  line += ':';
  if (!value.IsEmpty()) {
    line += ' ';
    line.append(value.GetText(), value.Length());
  }
  return line;
}

bool IsSendableHeader(const plinth::utility::ImmutableString& name,
                      const plinth::utility::ImmutableString& value) {
  const std::string_view nameText(name.GetText(), name.Length());
  if (nameText.empty() || !std::all_of(nameText.begin(), nameText.end(), core::IsTokenChar))
    return false;
  const std::string_view valueText(value.GetText(), value.Length());
  return valueText.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

plinth::UTF8String Int64ToUTF8String(std::int64_t value) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%lli", static_cast<long long>(value));
  return plinth::UTF8String(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace tessel::win
