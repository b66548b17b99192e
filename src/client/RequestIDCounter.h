#pragma once
// The process-wide sequence number of request-identifier values.
#include <atomic>
#include <cstdint>

namespace tessel::http {

// Incremented once per value made; wraps as a 32-bit two's-complement number. Tests set it to
// reach the wrap without making two billion values.
extern std::atomic<std::int32_t> sRequestIDCounter;

}  // namespace tessel::http
