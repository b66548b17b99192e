#pragma once
// The allocator of strings, containers and per-request objects.
#include <cstddef>
#include <new>
#include <vector>

#include <plinth/Export.h>

namespace plinth::utility {

// Allocation that is told the block size again on release. Allocate never returns null: it throws
// std::bad_alloc. Dispose(nullptr, n) does nothing. Blocks of up to 1 KiB come from free lists
// of the calling thread, refilled from and emptied into a shared pool in batches, so that a block
// made on one thread and released on another costs neither thread a lock of its own; larger
// blocks come from the global allocator. Blocks have the global allocator's alignment. Any thread
// may release a block, with the size it was asked for.
class PLINTH_EXPORT SmallBlockAllocator {
 public:
  static void* Allocate(std::size_t n);
  static void Dispose(void* block, std::size_t n) noexcept;

  // Standard allocator over Allocate/Dispose.
  template <class T>
  struct STLAllocator {
    using value_type = T;
    STLAllocator() noexcept = default;
    template <class U>
    STLAllocator(const STLAllocator<U>&) noexcept {}
    static_assert(alignof(T) <= alignof(std::max_align_t), "blocks have the default alignment");
    T* allocate(std::size_t n) {
      if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
      return static_cast<T*>(Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { Dispose(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const STLAllocator<U>&) const noexcept {
      return true;
    }
    template <class U>
    bool operator!=(const STLAllocator<U>&) const noexcept {
      return false;
    }
  };

  template <class T>
  using vector = std::vector<T, STLAllocator<T>>;

  // Base that gives a class its memory from this allocator (class-level new and delete).
  template <class T>
  struct Allocated {
    static void* operator new(std::size_t n) { return Allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { Dispose(p, n); }
  };
};

}  // namespace plinth::utility
