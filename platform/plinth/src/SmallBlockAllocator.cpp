// Small-block allocation: the global allocator, told the size again on release.
#include <plinth/utility/SmallBlockAllocator.h>

namespace plinth::utility {

void* SmallBlockAllocator::Allocate(std::size_t n) { return ::operator new(n == 0 ? 1 : n); }

void SmallBlockAllocator::Dispose(void* block, std::size_t n) noexcept {
  if (block != nullptr) ::operator delete(block, n == 0 ? 1 : n);
}

}  // namespace plinth::utility
