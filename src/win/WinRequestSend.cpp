// Sending a request and the status callback that drives it through WinHTTP afterwards.
#include <boost/algorithm/string/trim.hpp>
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <plinth/Strings.h>
#include <winhttp/winhttp.h>

#include "core/AsciiText.h"
#include "core/ScopedLock.h"
#include "win/WinHTTPProcessor.h"
#include "win/WinRequest.h"

namespace tessel::win {

using plinth::threads::ScopedLock;

namespace {

constexpr DWORD kNotificationFlags = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                     WINHTTP_CALLBACK_FLAG_REDIRECT;
constexpr DWORD kStatusCodeAsNumber = WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER;
constexpr std::uint32_t kProxyAuthenticationRequired = 407;
constexpr std::uint32_t kNotModified = 304;
constexpr std::uint64_t kBufferStep = 8192;

plinth::UTF16String Trimmed(const plinth::UTF8String& text) {
  plinth::UTF16String wide = plinth::utility::UTF8to16(text);
  boost::algorithm::trim_if(wide, core::IsCSpace<char16_t>);
  return wide;
}

// Keeps a sent request's context alive until its handle is closed: WinHTTP may still be writing a
// read's bytes into the context's buffer until then. The handle is released before the context.
struct SentRequestHandle {
  boost::shared_ptr<HandleContext> mContext;
  WinHTTPHandle mHandle;
};

// The notification at hand: its handle, its context, the processor and the request it belongs
// to, all held for the duration of the notification.
struct Notification {
  HINTERNET mHandle;
  DWORD_PTR mKey;
  HandleContext& mContext;
  WinHTTPProcessor& mProcessor;
  const WinRequest* mOrigin;

  void Finish(std::uint32_t status, std::uint32_t error) {
    mProcessor.FinishRequest(mContext.mRequestID, static_cast<StatusCode>(status), error, mOrigin);
    HandleContextRegistry::Remove(mKey);
  }

  bool QueryStatusCode() {
    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(mHandle, kStatusCodeAsNumber, WINHTTP_HEADER_NAME_BY_INDEX, &code,
                             &size, WINHTTP_NO_HEADER_INDEX))
      return false;
    mContext.mStatus = code;
    return true;
  }

  // Reads the raw header block and hands each line, "\r" still on it, to the request. Names are
  // upper-cased by the request. Whether the request is still in flight is asked once for the
  // block, not once per line: a request finished meanwhile takes no more lines of its own accord.
  void ReadHeaderLines() {
    DWORD size = 0;
    if (WinHttpQueryHeaders(mHandle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
      return;
    plinth::UTF16String buffer(size / 2, u'\0');
    if (buffer.empty() ||
        !WinHttpQueryHeaders(mHandle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             &buffer[0], &size, WINHTTP_NO_HEADER_INDEX))
      return;
    const std::size_t textLength = std::char_traits<char16_t>::length(buffer.c_str());
    const plinth::UTF8String block = plinth::utility::UTF16to8(buffer.c_str(), textLength);
    const boost::shared_ptr<WinRequest> request =
        mProcessor.FindInFlight(mContext.mRequestID, mOrigin);
    if (!request) return;
    std::size_t start = 0;
    while (start <= block.size()) {
      std::size_t end = block.find('\n', start);
      if (end == plinth::UTF8String::npos) end = block.size();
      mContext.mReceiveHeader(block.data() + start, 1, end - start, request.get());
      start = block.find_first_not_of('\n', end);
      if (start == plinth::UTF8String::npos) break;
    }
  }

  // Makes room for `available` more bytes and the terminating 0; false when that is impossible.
  bool GrowBuffer(std::uint32_t available) {
    const std::uint64_t needed = std::uint64_t(mContext.mLength) + available + 1;
    if (needed <= mContext.mCapacity) return true;
    const std::uint64_t capacity = mContext.mCapacity + kBufferStep +
                                   (needed - mContext.mCapacity - 1) / kBufferStep * kBufferStep;
    if (capacity > std::numeric_limits<std::uint32_t>::max()) return false;
    void* grown = std::realloc(mContext.mBuffer, static_cast<std::size_t>(capacity));
    if (grown == nullptr) return false;
    mContext.mBuffer = static_cast<char*>(grown);
    mContext.mCapacity = static_cast<std::uint32_t>(capacity);
    return true;
  }
};

}  // namespace

void ApplyProxySettings(HINTERNET request, const HandleContext& context) {
  if (context.mProxyServer.empty()) return;
  plinth::UTF16String server = context.mProxyServer;
  plinth::UTF16String bypass = u"<local>";
  WINHTTP_PROXY_INFO proxy{WINHTTP_ACCESS_TYPE_NAMED_PROXY, &server[0], &bypass[0]};
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &proxy, sizeof proxy);
  if (context.mProxyUser.empty()) return;
  WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                        context.mProxyUser.c_str(), context.mProxyPassword.c_str(), nullptr);
}

bool WinRequest::Send(const boost::shared_ptr<WinHTTPProcessor>& processor) {
  const std::uint8_t* body = mPayload ? mPayload->Buffer() : nullptr;
  const std::size_t bodyLength = mPayload ? mPayload->Size() : 0;
  if (bodyLength > std::numeric_limits<DWORD>::max()) return false;

  mMaxBodySize = processor->GetMaxResponseBodySize();
  auto context = boost::make_shared<HandleContext>();
  context->mMaxBodySize = mMaxBodySize;
  context->mProcessor = processor;
  context->mRequestID = mRequestID;
  context->mRequest = shared_from_this();
  context->mReceiveHeader = &WinRequest::StaticReceiveHeader;
  context->mReceivePayload = &WinRequest::StaticReceivePayload;
  const ProxyInformation& proxy = mConfiguration.mProxy;
  if (!proxy.mProxyServer.empty())
    context->mProxyServer = plinth::utility::UTF8to16(proxy.mProxyServer);
  if (!proxy.mProxyUser.empty()) {
    context->mProxyUser = Trimmed(proxy.mProxyUser);
    context->mProxyPassword = Trimmed(proxy.mProxyPassword);
  }

  WinHTTPHandle request;
  DWORD_PTR key;
  {
    ScopedLock lock(mStateMutex, "WinRequest::Send");
    if (mClosed || !mRequest) return false;
    auto sent = boost::make_shared<SentRequestHandle>();
    sent->mContext = context;
    sent->mHandle = mRequest;
    mRequest = WinHTTPHandle(sent, mRequest.get());
    request = mRequest;
    key = HandleContextRegistry::Register(context);
    mContextKey = key;
  }
  const WINHTTP_STATUS_CALLBACK previous =
      WinHttpSetStatusCallback(request.get(), &WinHTTPStatusCallback, kNotificationFlags, 0);
  ApplyProxySettings(request.get(), *context);
  const BOOL sent = WinHttpSendRequest(
      request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, const_cast<std::uint8_t*>(body),
      static_cast<DWORD>(bodyLength), static_cast<DWORD>(bodyLength), key);
  if (previous != WINHTTP_INVALID_STATUS_CALLBACK && sent) return true;
  {
    ScopedLock lock(mStateMutex, "WinRequest::Send");
    if (mRequest == request) mRequest.reset();
  }
  HandleContextRegistry::Remove(key);
  return false;
}

void WinHTTPStatusCallback(HINTERNET handle, DWORD_PTR key, DWORD status, LPVOID information,
                           DWORD informationLength) {
  const boost::shared_ptr<HandleContext> context = HandleContextRegistry::Find(key);
  if (!context) return;
  const boost::shared_ptr<WinHTTPProcessor> processor = context->mProcessor.lock();
  if (!processor) return;
  // Holding the request keeps its address from being reused while this notification compares it.
  const boost::shared_ptr<WinRequest> request = context->mRequest.lock();
  if (!request) return;
  Notification notification{handle, key, *context, *processor, request.get()};

  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      WinHttpReceiveResponse(handle, nullptr);
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      if (notification.QueryStatusCode()) {
        notification.ReadHeaderLines();
        if (context->mStatus == kProxyAuthenticationRequired) {
          notification.Finish(kProxyAuthenticationRequired, 0);
          break;
        }
      }
      WinHttpQueryDataAvailable(handle, nullptr);
      break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      if (notification.QueryStatusCode()) {
        if (context->mStatus == kNotModified) break;
        notification.ReadHeaderLines();
      }
      ApplyProxySettings(handle, *context);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: {
      if (information == nullptr || informationLength < sizeof(DWORD)) break;
      DWORD available;
      std::memcpy(&available, information, sizeof available);
      // A body beyond the limit ends the request as soon as its bytes are announced, rather than
      // after they have filled memory. No notification would ever come for a block that is not
      // read: finish here.
      if (available != 0 && (std::uint64_t(context->mLength) + available > context->mMaxBodySize ||
                             !notification.GrowBuffer(available))) {
        notification.Finish(0, ERROR_NOT_ENOUGH_MEMORY);
        break;
      }
      WinHttpReadData(handle, context->mBuffer + context->mLength, available, nullptr);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      if (informationLength != 0) {
        if (std::uint64_t(context->mLength) + informationLength + 1 > context->mCapacity) {
          notification.Finish(0, ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
          break;
        }
        context->mLength += informationLength;
        context->mBuffer[context->mLength] = 0;
        WinHttpQueryDataAvailable(handle, nullptr);
        break;
      }
      if (context->mBuffer != nullptr) {
        context->mBuffer[context->mLength] = 0;
        processor->CallReceiver(context->mRequestID, context->mReceivePayload, context->mBuffer, 1,
                                context->mLength, request.get());
      }
      notification.Finish(context->mStatus, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      WINHTTP_ASYNC_RESULT result{};
      if (information != nullptr && informationLength >= sizeof result)
        std::memcpy(&result, information, sizeof result);
      notification.Finish(0, result.dwError);
      break;
    }
    default:
      break;
  }
}

}  // namespace tessel::win
