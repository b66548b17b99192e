// What a request does with the header lines and the body that the status callback hands it.
#include <boost/make_shared.hpp>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <plinth/debug/Assert.h>
#include <winhttp/Errors.h>

#include "HTTPUtilsInternal.h"
#include "InternalConstants.h"
#include "core/AsciiText.h"
#include "core/LogSite.h"
#include "core/ScopedLock.h"
#include "core/TraceLineEnd.h"
#include "tessel/Constants.h"
#include "tessel/http/RequestID.h"
#include "win/WinRequest.h"

namespace tessel::win {

using plinth::threads::ScopedLock;

namespace {

constexpr int kDefaultExpectedPayloadSize = 16384;
// A body that does not decode.
constexpr std::uint32_t kUndecodableBodyError = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
// A body, received or inflated, beyond the request's limit (or beyond what can be allocated).
constexpr std::uint32_t kBodyTooLargeError = ERROR_NOT_ENOUGH_MEMORY;

// A header value read as a number the way a 32-bit strtol reads it: leading blanks, a sign,
// digits; values beyond 32 bits saturate; text without digits gives 0.
long ReadLength(const plinth::utility::ImmutableString& value) {
  const long number = std::strtol(tessel::ToUTF8String(value).c_str(), nullptr, 10);
  if (number > INT32_MAX) return INT32_MAX;
  if (number < INT32_MIN) return INT32_MIN;
  return number;
}

}  // namespace

int GetExpectedPayloadSize(const HTTPHeaderMap& headers) {
  for (const plinth::utility::ImmutableString* name :
       {&kHEADER_NTCOENT_LENGTH, &kHEADER_UNCOMPRESSED_CONTENT_LENGTH,
        &kHEADER_XUNCOMPRESSED_CONTENT_LENGTH, &kHEADER_CONTENT_LENGTH}) {
    const plinth::utility::ImmutableString value = http::GetLastHeaderValue(headers, *name);
    if (value.IsEmpty()) continue;
    const long size = ReadLength(value);
    return size < 1 ? kDefaultExpectedPayloadSize : static_cast<int>(size);
  }
  return kDefaultExpectedPayloadSize;
}

std::size_t WinRequest::StaticReceiveHeader(const char* data, std::size_t size, std::size_t count,
                                            WinRequest* request) {
  request->ReceiveHeader(data, size * count);
  return size * count;
}

std::size_t WinRequest::StaticReceivePayload(const char* data, std::size_t size, std::size_t count,
                                             WinRequest* request) {
  request->ReceivePayload(data, size * count);
  return size * count;
}

void WinRequest::ReceiveHeader(const char* line, std::size_t length) {
  if (mFinished.load()) return;
  const char* begin = line;
  const char* end = line + length;
  while (begin != end && core::IsCSpace(*begin)) ++begin;
  while (end != begin && core::IsCSpace(end[-1])) --end;
  if (begin == end) return;

  const char* colon = begin;
  while (colon != end && *colon != ':') ++colon;
  plinth::UTF8String nameText(begin, colon);
  for (char& c : nameText) c = core::ToUpperASCII(c);
  const plinth::utility::ImmutableString name =
      plinth::utility::ImmutableString::CreateDynamic(nameText);

  plinth::utility::ImmutableString value;
  if (colon != end) {
    const char* valueBegin = colon + 1;
    while (valueBegin != end && core::IsCSpace(*valueBegin)) ++valueBegin;
    if (valueBegin != end)
      value = plinth::utility::ImmutableString::CreateDynamic(
          valueBegin, static_cast<std::size_t>(end - valueBegin));
  }

  static tessel::core::DialogSwitch sMismatchDialog;
  if (!sMismatchDialog.IsDisabled() && name == kHEADER_XREQUEST_ID &&
      http::RequestIDHeaderIsWrong(value, mRequestID)) {
    plinth::oUTF8StringStream message;
    message << "We have received a mismatch HTTP response. See W#3675910. RequestID: "
            << mRequestID.AsUTF8String() << ", Received: " << value.GetText()
            << plinth::debug::TraceLineEnd;
    tessel::core::RaiseAssertion(
        sMismatchDialog,
        "!((kHEADER_XREQUEST_ID == k) && (http::RequestIDHeaderIsWrong(v, mRequestID)))",
        message.str().c_str(), TESSEL_SITE_LOCATION("tessel::win::WinRequest::ReceiveHeader"));
  }

  ScopedLock lock(mStateMutex, "WinRequest::ReceiveHeader");
  if (mFinished.load()) return;
  mResponseHeaders.emplace(name, value);
  if (colon == end && nameText.compare(0, 5, "HTTP/") == 0) {
    mFinalContentLength = plinth::utility::ImmutableString();
    mContentEncoding = kContentEncodingNone;
  } else if (name == kHEADER_CONTENT_LENGTH) {
    mFinalContentLength = value;
  } else if (name == kHEADER_CONTENT_ENCODING) {
    if (value == kHEADERVALUE_GZIP)
      mContentEncoding = kContentEncodingGZip;
    else if (value == kHEADERVALUE_DEFLATE)
      mContentEncoding = kContentEncodingDeflate;
    else
      mContentEncoding = kContentEncodingNone;
  }
}

void WinRequest::ReceivePayload(const char* data, std::size_t length) {
  {
    ScopedLock lock(mStateMutex, "WinRequest::ReceivePayload");
    if (mFinished.load() || mStatus.load() == kStatusCodeCancelled) return;
    const long announced = mFinalContentLength.IsEmpty() ? 0 : ReadLength(mFinalContentLength);
    // Compared as unsigned 64-bit numbers, the announced length sign-extended: a negative
    // length makes every body short.
    const std::uint64_t expected = static_cast<std::uint64_t>(static_cast<std::int64_t>(announced));
    if (announced != 0 && static_cast<std::uint64_t>(length) < expected) {
      // The body is shorter than announced: the answer is incomplete.
      mUnderlyingLibraryError = ERROR_WINHTTP_TIMEOUT;
    } else if (!mConfiguration.mDecompressResponse ||
               (mContentEncoding != kContentEncodingGZip &&
                mContentEncoding != kContentEncodingDeflate)) {
      if (length <= mMaxBodySize) {
        if (!mReceivedBytes) {
          mReceivedBytes = boost::make_shared<plinth::utility::SmallBlockAllocator::vector<char>>();
          mReceivedBytes->reserve(length);
        }
        mReceivedBytes->insert(mReceivedBytes->end(), data, data + length);
        return;
      }
      mUnderlyingLibraryError = kBodyTooLargeError;
    } else {
      // The inflated body goes into the inflater's buffer, which starts from what the length
      // headers announce.
      if (!mInflater)
        mInflater.reset(new GZipInflater(
            mContentEncoding, static_cast<std::size_t>(GetExpectedPayloadSize(mResponseHeaders)),
            mMaxBodySize));
      switch (mInflater->Decompress(*this, data, static_cast<std::uint32_t>(length))) {
        case GZipInflater::Result::kComplete:
        case GZipInflater::Result::kCancelled:
          return;
        case GZipInflater::Result::kCorrupt:
          mUnderlyingLibraryError = kUndecodableBodyError;
          break;
        case GZipInflater::Result::kTooLarge:
        case GZipInflater::Result::kNoMemory:
          mUnderlyingLibraryError = kBodyTooLargeError;
          break;
      }
      // Nothing of a body that failed to inflate is delivered.
      mInflater.reset();
    }
  }
  FinishResponse(kStatusCodeNoResponse);
}

}  // namespace tessel::win
