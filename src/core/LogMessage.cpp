#include "core/MakeLogMessage.h"

#include <cstddef>
#include <cstring>
#include <new>

#include <plinth/Strings.h>

#include "core/SmallBlockShared.h"

namespace plinth::logging {

namespace {
// The plain fields between `stackFrames` and the end of `reserved` are copied as one byte range.
constexpr std::size_t kPlainBegin = offsetof(LogMessage, stackFrames);
constexpr std::size_t kPlainEnd = offsetof(LogMessage, reserved) + sizeof(LogMessage::reserved);
static_assert(kPlainBegin < kPlainEnd && kPlainEnd <= offsetof(LogMessage, tags),
              "the plain fields must precede the tags");
}  // namespace

LogMessage& LogMessage::operator=(const LogMessage& other) {
  if (this == &other) return *this;
  level = other.level;
  std::memcpy(reinterpret_cast<char*>(this) + kPlainBegin,
              reinterpret_cast<const char*>(&other) + kPlainBegin, kPlainEnd - kPlainBegin);
  for (std::size_t i = 0; i < sizeof tags / sizeof tags[0]; ++i) {
    std::memcpy(tags[i].key, other.tags[i].key, sizeof tags[i].key);
    // Clone first, then let the old value go with the temporary.
    boost::any copy(other.tags[i].value);
    tags[i].value.swap(copy);
  }
  std::memcpy(message, other.message, sizeof message);
  return *this;
}

boost::shared_ptr<LogMessage> MakeLogMessage() {
  try {
    return tessel::core::MakeSmallBlockShared<LogMessage>();
  } catch (const std::bad_alloc&) {
    return boost::shared_ptr<LogMessage>();
  }
}

boost::any MakeTagValue(const std::string& text) { return boost::any(UTF8String(text.c_str())); }

}  // namespace plinth::logging
