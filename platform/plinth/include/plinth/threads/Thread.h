#pragma once
#include <cstdint>

#include <plinth/Export.h>

namespace plinth::threads {

// The kernel's id of the calling thread (gettid).
PLINTH_EXPORT std::uint32_t GetCurrentThreadID() noexcept;

}  // namespace plinth::threads
