#include "tessel/http/RequestID.h"

#include <cstring>

#include "client/RequestIDCounter.h"
#include "tessel/Client.h"

namespace tessel::http {

std::atomic<std::int32_t> sRequestIDCounter{0};

namespace {

const plinth::UTF8String kRequestIDPrefix("tessel");
const plinth::UTF8String kRequestIDSeparator("-");

constexpr std::size_t kGuidTextLength = 36;

}  // namespace

plinth::utility::ImmutableString MakeRequestIDHeaderValue(const plinth::utility::Guid& requestId) {
  // The increment wraps as a 32-bit two's-complement number: atomic arithmetic wraps, and the new
  // value is worked out in unsigned arithmetic for the same reason.
  const std::int32_t number =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(sRequestIDCounter.fetch_add(1)) + 1u);
  plinth::oUTF8StringStream numberStream;
  numberStream << number;
  const plinth::UTF8String numberText = numberStream.str();
  const plinth::UTF8String processText = tessel::GetProcessUniqueID().AsUTF8String();
  const plinth::UTF8String requestText = requestId.AsUTF8String();

  plinth::UTF8String value;
  value.reserve(kRequestIDPrefix.size() + 3 * kRequestIDSeparator.size() + requestText.size() +
                processText.size() + numberText.size());
  value += kRequestIDPrefix;
  value += kRequestIDSeparator;
  value += requestText;
  value += kRequestIDSeparator;
  value += processText;
  value += kRequestIDSeparator;
  value += numberText;
  return plinth::utility::ImmutableString::CreateDynamic(value);
}

bool RequestIDHeaderIsWrong(const plinth::utility::ImmutableString& value,
                            const plinth::utility::Guid& requestId) {
  const std::size_t prefixLength = kRequestIDPrefix.size();
  const std::size_t idStart = prefixLength + 1;
  if (value.Length() < idStart + kGuidTextLength) return false;
  if (std::memcmp(value.GetText(), kRequestIDPrefix.data(), prefixLength) != 0) return false;
  const plinth::utility::Guid received(value.GetText() + idStart, kGuidTextLength);
  if (received.IsNull()) return false;
  return received != requestId;
}

}  // namespace tessel::http
