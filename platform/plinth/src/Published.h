#pragma once
// A process-wide value that is read on hot paths by many threads and changed rarely (the log
// sink, the master trace handler). Each thread keeps its own copy of the shared pointer and
// refreshes it only when the generation changes, so a read costs one atomic load and touches no
// shared cache line that others write. A replaced value is released by each thread at its next
// read (or when the thread ends).
#include <atomic>
#include <memory>
#include <mutex>

namespace plinth::detail {

// `Tag` distinguishes instances: there must be one object per Tag.
template <class Pointer, class Tag>
class Published {
 public:
  // The current value, valid until the calling thread's next Get.
  const Pointer& Get() {
    Cache& cache = LocalCache();
    const std::uint64_t generation = mGeneration.load(std::memory_order_acquire);
    if (cache.generation != generation) {
      std::lock_guard<std::mutex> lock(mMutex);
      cache.value = mValue;
      cache.generation = mGeneration.load(std::memory_order_relaxed);
    }
    return cache.value;
  }

  // Copy of the current value, read under the lock (for rare callers).
  Pointer Load() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValue;
  }

  // Replaces the value; returns the previous one.
  Pointer Exchange(Pointer value) {
    std::lock_guard<std::mutex> lock(mMutex);
    mValue.swap(value);
    mGeneration.fetch_add(1, std::memory_order_release);
    return value;
  }

  // Runs `change(value)` under the lock and publishes the result.
  template <class Change>
  void Update(Change&& change) {
    std::lock_guard<std::mutex> lock(mMutex);
    change(mValue);
    mGeneration.fetch_add(1, std::memory_order_release);
  }

 private:
  struct Cache {
    std::uint64_t generation = 0;
    Pointer value;
  };
  static Cache& LocalCache() {
    thread_local Cache cache;
    return cache;
  }

  mutable std::mutex mMutex;
  Pointer mValue;
  std::atomic<std::uint64_t> mGeneration{1};
};

}  // namespace plinth::detail
