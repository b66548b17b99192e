// Body buffers.
#include <plinth/utility/RecycledMemory.h>

#include <cstdlib>

namespace plinth::utility {

boost::shared_ptr<RecycledMemory> RecycledMemory::Create(std::size_t n) {
  boost::shared_ptr<RecycledMemory> memory(new RecycledMemory);
  if (n != 0) memory->Allocate(n);
  return memory;
}

RecycledMemory::~RecycledMemory() { Free(); }

void RecycledMemory::Allocate(std::size_t n) noexcept {
  // The old bytes go first and are not carried over; if malloc then fails, the object stays empty
  // with size 0.
  Free();
  if (n == 0) return;
  mBuffer = static_cast<std::uint8_t*>(std::malloc(n));
  if (mBuffer == nullptr) return;
  mSize = n;
  mOwned = true;
}

void RecycledMemory::Free() noexcept {
  // Only bytes from Allocate are freed here; wrapped ones are let go by resetting mOwner.
  if (mOwned) std::free(mBuffer);
  mBuffer = nullptr;
  mSize = 0;
  mOwned = false;
  mOwner.reset();
}

void RecycledMemory::Wrap(std::uint8_t* bytes, std::size_t size,
                          boost::shared_ptr<void> owner) noexcept {
  // Also leaves mOwned false, so the wrapped bytes never reach std::free through that flag.
  Free();
  mBuffer = bytes;
  mSize = size;
  mOwner = std::move(owner);
}

}  // namespace plinth::utility
