#pragma once
// A malloc'd byte buffer that grows in place (realloc) and hands its bytes to a RecycledMemory
// without a copy. Used where zlib writes output of unknown size.
#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <cstdlib>

#include <plinth/utility/RecycledMemory.h>

namespace plinth::utility {

class GrowableBuffer {
 public:
  GrowableBuffer() = default;
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;
  ~GrowableBuffer() { std::free(mBytes); }

  // Makes the capacity at least n bytes; false when memory is short (the content is kept).
  bool Reserve(std::size_t n) noexcept {
    if (n <= mCapacity) return true;
    void* grown = std::realloc(mBytes, n);
    if (grown == nullptr) return false;
    mBytes = static_cast<std::uint8_t*>(grown);
    mCapacity = n;
    return true;
  }

  std::uint8_t* Data() noexcept { return mBytes; }
  std::size_t Capacity() const noexcept { return mCapacity; }
  std::size_t Size() const noexcept { return mSize; }
  void SetSize(std::size_t n) noexcept { mSize = n; }

  // Hands the first Size() bytes over to a new RecycledMemory; the buffer is then empty.
  boost::shared_ptr<const RecycledMemory> Release() {
    auto memory = RecycledMemory::Create(0);
    if (mSize == 0) return memory;
    if (mSize < mCapacity) {
      if (void* shrunk = std::realloc(mBytes, mSize)) mBytes = static_cast<std::uint8_t*>(shrunk);
    }
    boost::shared_ptr<void> owner(mBytes, std::free);
    memory->Wrap(mBytes, mSize, owner);
    mBytes = nullptr;
    mSize = mCapacity = 0;
    return memory;
  }

 private:
  std::uint8_t* mBytes = nullptr;
  std::size_t mSize = 0;
  std::size_t mCapacity = 0;
};

}  // namespace plinth::utility
