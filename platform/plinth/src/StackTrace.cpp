// Call stacks through backtrace(3).
#include <plinth/debug/StackTrace.h>

#include <execinfo.h>

#include <algorithm>

namespace plinth::debug {

// Copies up to `count` return addresses of the calling thread into `frames`, innermost first,
// leaving out this function and the `skip` frames above it, and returns how many it wrote.
std::size_t GenerateStackTrace(void** frames, std::size_t count, std::size_t skip) {
  if (frames == nullptr || count == 0) return 0;
  // The limit includes the skipped frames: with `skip` 10 at most 117 remain.
  constexpr std::size_t kMaxFrames = 128;
  void* all[kMaxFrames];
  // One more frame to skip: this function's own.
  const std::size_t wanted = std::min(kMaxFrames, count + skip + 1);
  const int got = backtrace(all, static_cast<int>(wanted));
  const std::size_t available = got > 0 ? static_cast<std::size_t>(got) : 0;
  // Keeps the unsigned subtraction below from wrapping when the stack is no deeper than the frames
  // to skip.
  if (available <= skip + 1) return 0;
  const std::size_t n = std::min(count, available - skip - 1);
  std::copy(all + skip + 1, all + skip + 1 + n, frames);
  return n;
}

}  // namespace plinth::debug
