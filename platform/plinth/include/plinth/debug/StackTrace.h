#pragma once
// Call stacks for log records.
#include <cstddef>

#include <plinth/Export.h>

namespace plinth::debug {

// Fills up to `count` return addresses of the calling thread's stack, after skipping `skip`
// frames of the caller's own; returns how many were written. Unused slots are left as they are.
PLINTH_EXPORT std::size_t GenerateStackTrace(void** frames, std::size_t count, std::size_t skip);

}  // namespace plinth::debug
