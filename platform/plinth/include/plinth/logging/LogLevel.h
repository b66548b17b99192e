#pragma once
#include <cstdint>

namespace plinth::logging {

// Severity of a log record or trace line; lower is more severe.
enum LogLevel : std::int32_t {
  kLogLevelFatal = 2,
  kLogLevelError = 3,
  kLogLevelWarning = 4,
  kLogLevelInformation = 6,
  kLogLevelDebug = 7,
};

}  // namespace plinth::logging
